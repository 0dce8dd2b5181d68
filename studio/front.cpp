/*
 * Serves HTTP through cpp-httplib with one polling thread, the gate, and worker threads in three
 * lanes. The gate gathers a request's head, picks a lane by method and path and queues the
 * connection; a worker answers, leaves a verdict and hands it back, waking the poll. Between the
 * two handovers the read buffer is the worker's, and the gate watches the socket just for a
 * hangup. Cancelling is a flag on the connection, set by a hangup, a displaced stream or the
 * shutdown. bind_local() comes before serve(), which runs the gate until stop().
 */
#include "front.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace studio {

namespace {

using steady = std::chrono::steady_clock;

constexpr auto DRAIN_PATIENCE = std::chrono::seconds(5);
// 16 << 20 is 16 MiB. A draining connection ends at its deadline or past this many dropped bytes,
// whichever comes first, so a client that keeps sending cannot hold it open.
constexpr std::size_t DRAIN_LIMIT = 16 << 20;
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr int BACKLOG = 128;

} // namespace

// Where a connection is: waiting in the gate for its next head, handed to a
// lane, or draining (what its client still sends is read and dropped, so
// that the answer already sent is not lost to a reset, and then it closes).
enum class phase { waiting, working, draining };

// What the worker decided for a connection it hands back.
enum class verdict { keep, drain, close };

// Shared by the gate and one worker at a time. The plain fields need no lock of their own because
// the connection changes hands under a lane's lock on the way out and under returned_lock_ on the
// way back. The flag cancelled is atomic since other threads set it in the middle of a request.
struct connection {
    int fd = -1;
    std::string ahead;  // bytes read and not yet handled, from at on
    std::size_t at = 0; //
    phase now = phase::waiting;
    steady::time_point since;    // accepted, or back for its next request
    steady::time_point deadline; // waiting or draining: closed then
    bool head_begun = false;     // waiting: some of the next head has come
    bool has_body = false;
    std::size_t drained = 0;
    lane* to = nullptr;
    bool hangup_seen = false; // working: the gate saw the client go
    verdict after = verdict::close;
    std::atomic<bool> cancelled{false};
};

namespace {

// What the handlers on this thread know of their request.
struct request_context {
    std::shared_ptr<connection> c;
    lane* in = nullptr;
    const std::function<void()>* notice = nullptr; // the front's cancelled_notice
    bool body_read = false;                        // the whole body was taken
    bool close_after = false;                      // the connection ends after this answer
    int status = 0;                                // the answer's, once written
};

// Set by work() around process_request() and null at other times, so the free functions called by
// handlers find their connection without being given it. They test for null and can also be called
// outside a request.
thread_local request_context* current = nullptr;
const std::atomic<bool> NEVER_CANCELLED{false};

// The clamp keeps a deadline already past at 0, which makes poll return at once; a negative number
// would make it wait without end. The upper bound keeps the count well inside an int.
int milliseconds_until(steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits up to ms for events on fd; true when they came, or the connection
// broke (the next call on it then fails at once).
bool ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0;
    }
}

// A request's bytes: first those the gate read ahead, then the socket's,
// each wait bounded. Writes go straight out (TCP_NODELAY).
class request_stream final : public httplib::Stream {
  public:
    request_stream(connection& c, steady::time_point read_by) : c_(c), read_by_(read_by) {}

    bool is_readable() const override {
        return c_.at < c_.ahead.size() || ready(c_.fd, POLLIN, milliseconds_until(read_by_));
    }
    bool is_writable() const override {
        return !c_.cancelled.load() &&
               ready(c_.fd, POLLOUT,
                     static_cast<int>(std::chrono::milliseconds(WRITE_PATIENCE).count()));
    }
    ssize_t read(char* ptr, size_t size) override {
        // The socket is asked only when the read-ahead bytes are used up, and a read may return
        // fewer bytes than size. Bytes beyond this request stay in ahead, where the gate finds
        // them as the start of the next one. At the end of the input 0 is returned, on failure -1.
        if (c_.at >= c_.ahead.size() && !fill()) {
            return failed_ ? -1 : 0;
        }
        const std::size_t n = std::min(size, c_.ahead.size() - c_.at);
        std::memcpy(ptr, c_.ahead.data() + c_.at, n);
        c_.at += n;
        if (c_.at == c_.ahead.size()) {
            c_.ahead.clear();
            c_.at = 0;
        }
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        // One deadline covers the whole call, however often the socket turns out to be full. A
        // partial write returns its count, and the caller sends the rest with a new call.
        const steady::time_point by = steady::now() + WRITE_PATIENCE;
        while (!c_.cancelled.load()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would by default end the whole process.
            const ssize_t n = send(c_.fd, ptr, size, MSG_NOSIGNAL);
            if (n > 0) {
                return n;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                ready(c_.fd, POLLOUT, milliseconds_until(by)) && steady::now() < by) {
                continue;
            }
            break;
        }
        failed_ = true;
        return -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(getsockname, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

    bool failed() const { return failed_; }

  private:
    // More bytes from the socket, before the request's deadline; false at its
    // end (failed_ unset) or when none came in time (failed_ set).
    bool fill() {
        char chunk[READ_CHUNK];
        for (;;) {
            // read_by_ is fixed when the stream is made, so a client that sends a byte now and
            // then does not gain time with each one.
            if (!ready(c_.fd, POLLIN, milliseconds_until(read_by_))) {
                failed_ = true;
                return false;
            }
            const ssize_t n = recv(c_.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                c_.ahead.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) {
                return false;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                failed_ = true;
                return false;
            }
            if (steady::now() >= read_by_) {
                failed_ = true;
                return false;
            }
        }
    }

    // Asks getpeername or getsockname, whichever is passed as name. If that fails, ip becomes
    // empty and port keeps the value the caller gave it.
    void address_of(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        char text[INET_ADDRSTRLEN] = "";
        if (name(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET) {
            inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            port = ntohs(address.sin_port);
        }
        ip = text;
    }

    connection& c_;
    steady::time_point read_by_;
    bool failed_ = false;
};

// The head of a request, as far as the gate looks at it.
struct head {
    std::string method;
    std::string path; // without the query
    std::optional<std::uint64_t> length;
    bool length_unreadable = false;
    bool chunked = false;
};

// Header names are compared without regard to case. The casts matter because tolower is undefined
// for a negative char.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Expects the text up to and including the line end of the last header, without the blank line.
// Each turn of the loop starts 2 past the previous line end and stops when nothing follows it.
head read_head(std::string_view text) {
    head h;
    std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    const std::size_t space = line.find(' ');
    h.method = std::string(line.substr(0, space));
    if (space != std::string_view::npos) {
        const std::string_view target = line.substr(space + 1);
        // A find without a match gives npos, the largest value, so min picks whichever end exists.
        // In "/api/progress?x=1 HTTP/1.1" the '?' is at 13 and the space at 17, which leaves
        // "/api/progress".
        h.path = std::string(target.substr(0, std::min(target.find(' '), target.find('?'))));
    }
    while (end != std::string_view::npos && end + 2 < text.size()) {
        const std::size_t from = end + 2;
        end = text.find("\r\n", from);
        const std::string_view field = text.substr(from, end - from);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        const std::string_view name = field.substr(0, colon);
        if (same_name(name, "Content-Length")) {
            std::uint64_t n = 0;
            // 18 digits stay below 10^18 and fit in 64 bits, so an accepted length has not
            // overflowed. For a longer or non-numeric value n may wrap, but it is then thrown away
            // and length_unreadable is set, which the gate takes as having a body.
            bool digits = !value.empty() && value.size() <= 18;
            for (char ch : value) {
                digits = digits && ch >= '0' && ch <= '9';
                n = n * 10 + static_cast<std::uint64_t>(ch - '0');
            }
            h.length_unreadable = !digits;
            h.length = digits ? std::optional(n) : std::nullopt;
        } else if (same_name(name, "Transfer-Encoding")) {
            h.chunked = true;
        }
    }
    return h;
}

// An fd of -1 marks the connection as closed: the gate skips it and erases it from open on its
// next pass. A second call does nothing.
void close_fd(connection& c) {
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
}

// The answer is out: what the client still sends is read and dropped, for a
// while, before the connection closes.
void start_draining(connection& c) {
    c.now = phase::draining;
    c.deadline = steady::now() + DRAIN_PATIENCE;
    c.drained = 0;
    c.ahead.clear();
    c.at = 0;
    // Only the sending side is shut: the client sees the end of the answer, while the gate can go
    // on receiving until the client closes, the deadline passes or the limit is exceeded.
    shutdown(c.fd, SHUT_WR);
}

// The answer the gate gives itself (a head too large, a body declared too
// large); then the connection drains.
void answer_and_drain(connection& c, int status, const char* reason, const char* why) {
    // The text of why goes into the JSON unescaped, so it must hold no quote, backslash or control
    // character. With "the body is larger than 1 MiB", 29 bytes, the body comes to 41.
    const std::string body = std::string("{\"error\":\"") + why + "\"}";
    const std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    start_draining(c);
}

} // namespace

// The reference points into the connection, which the request's context keeps alive, so it is good
// until the handler returns. Outside a request it is a flag that stays false.
const std::atomic<bool>& request_cancelled() {
    return current != nullptr && current->c != nullptr ? current->c->cancelled : NEVER_CANCELLED;
}

void begin_stream() {
    if (current == nullptr || current->in == nullptr) {
        return;
    }
    lane& l = *current->in;
    bool displaced = false;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.streams.push_back(current->c);
        std::size_t live = 0;
        // Streams stand in order of arrival, so the oldest are cancelled first, until no more than
        // PROGRESS_STREAMS are live. Were the limit 2 with A, B and C live, A is cancelled, live
        // falls from 3 to 2, and B and C are left alone. The limit is tested before exchange(), so
        // a stream that may stay is not touched, and one cancelled earlier is not counted twice.
        for (const auto& s : l.streams) {
            live += s->cancelled.load() ? 0 : 1;
        }
        for (const auto& s : l.streams) {
            if (live > PROGRESS_STREAMS && !s->cancelled.exchange(true)) {
                --live;
                displaced = true;
            }
        }
    }
    // The notice is called after the lane's lock is released, so whatever it does holds up no one
    // who needs the lane.
    if (displaced && current->notice != nullptr && *current->notice) {
        (*current->notice)();
    }
}

bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
               httplib::Response& res, std::string& body) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        if (current != nullptr) {
            current->body_read = true;
        }
        return true; // none: not read to the connection's end
    }
    // Tells a body stopped here for its size from one that broke off, since the reader returns
    // false for both. The size is checked before appending, so body does not grow past BODY_LIMIT.
    // What the caller left in body counts towards the limit, so it should come in empty.
    bool within = true;
    const bool whole = reader([&](const char* data, std::size_t size) {
        if (body.size() + size > BODY_LIMIT) {
            within = false;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (whole && within) {
        if (current != nullptr) {
            current->body_read = true;
        }
        return true;
    }
    // Part of the body may still be on its way, and it must not be taken for the next request's
    // head. close_after makes work() choose draining over keeping the connection.
    if (current != nullptr) {
        current->close_after = true;
    }
    const bool too_large = !within || res.status == 413;
    res.status = too_large ? 413 : 400;
    res.set_header("Connection", "close");
    res.set_content(too_large ? R"({"error":"the body is larger than 1 MiB"})"
                              : R"({"error":"the body did not come whole"})",
                    "application/json");
    body.clear();
    return false;
}

front::front() {
    stop_lane_.threads = 1;
    progress_lane_.threads = PROGRESS_STREAMS + 1; // one for the stream that displaces the oldest
    work_lane_.threads = WORKERS;
    set_payload_max_length(BODY_LIMIT);
    set_keep_alive_timeout(std::chrono::seconds(IDLE_PATIENCE).count());
    // process_request() does not return the status, so the logger, which runs on the worker's own
    // thread, leaves it in that thread's context for work() to read.
    set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (current != nullptr) {
            current->status = res.status;
        }
    });
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

front::~front() {
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.detach();
        }
    }
    if (wake_fd_ >= 0) {
        close(wake_fd_);
    }
}

// Listens on the loopback address only and returns the port, or 0 on failure. With port 0 the
// system picks one, which is why the address is read back with getsockname. The socket is
// non-blocking because the gate accepts until there is nothing left to accept.
int front::bind_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return 0;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, BACKLOG) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return 0;
    }
    listener_ = fd;
    svr_sock_ = fd; // cpp-httplib's streams go on while it is set
    return ntohs(address.sin_port);
}

void front::wake() {
    // An eventfd adds up what is written, so several wakes before the gate reads it become one. A
    // wake that comes before the poll is kept too, and the poll then returns at once.
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
}

void front::stop() {
    // Set before the wake below, so that the gate finds it when its poll returns. Calling stop()
    // again does no harm, and serve() does call it once more after the gate has ended.
    stopping_ = true;
    svr_sock_ = INVALID_SOCKET;
    for (lane* l : {&stop_lane_, &progress_lane_, &work_lane_}) {
        std::lock_guard<std::mutex> hold(l->lock);
        for (const auto& c : l->busy) {
            c->cancelled = true;
        }
        // Changed under the lane's lock: a worker that has just found nothing to do and is about
        // to sleep cannot miss the notification. Workers test closing before the queue, so
        // connections still queued are not run.
        l->closing = true;
        l->ready.notify_all();
    }
    wake();
}

void front::hand_back(const std::shared_ptr<connection>& c) {
    {
        std::lock_guard<std::mutex> hold(returned_lock_);
        returned_.push_back(c);
    }
    wake();
}

void front::enqueue(const std::shared_ptr<connection>& c) {
    // The gate must have filled in to, has_body and the other fields before this, because a worker
    // may take the connection as soon as the lock is released.
    lane& l = *c->to;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.queue.push_back(c);
    }
    l.ready.notify_one();
}

void front::work(lane& from) {
    std::unique_lock<std::mutex> hold(from.lock);
    for (;;) {
        from.ready.wait(hold, [&] { return from.closing || !from.queue.empty(); });
        if (from.closing) {
            break;
        }
        // The move from queue to busy happens in one hold of the lock, so stop() either finds the
        // connection in busy and cancels it, or sets closing before it can be taken.
        std::shared_ptr<connection> c = from.queue.front();
        from.queue.pop_front();
        from.busy.push_back(c);
        hold.unlock();

        // Closing is the default: it stands for a connection cancelled while it was queued, which
        // is not processed at all, and for a request that got no answer.
        c->after = verdict::close;
        if (!c->cancelled.load()) {
            request_context context{c, &from, &cancelled_notice};
            current = &context;
            request_stream stream(*c, steady::now() + BODY_PATIENCE);
            bool closed = false;
            const bool answered = process_request(stream, false, closed, nullptr);
            current = nullptr;
            if (answered && !closed && !stream.failed() && !c->cancelled.load()) {
                // A body the handler did not read is still in the buffer or the socket and would
                // be parsed as the next head. A POST with a Content-Length of 10 whose handler
                // ignores the body is therefore answered and drained, not kept.
                const bool body_left = c->has_body && !context.body_read;
                const bool refused = context.status == 400 || context.status == 413;
                c->after =
                    body_left || refused || context.close_after ? verdict::drain : verdict::keep;
            } else if (answered && (context.close_after || context.status == 413)) {
                c->after = verdict::drain;
            }
        }

        hold.lock();
        from.busy.erase(std::find(from.busy.begin(), from.busy.end(), c));
        // The connection leaves busy and streams before it is handed back, so a stop or a new
        // stream does not cancel it during a later request. The lane's lock is released around
        // hand_back(), so it is not held together with returned_lock_.
        std::erase(from.streams, c);
        hold.unlock();
        hand_back(c);
        hold.lock();
    }
    // The lock is still held here after the break, and serve() waits on the same condition
    // variable for running to reach 0.
    --from.running;
    from.ready.notify_all();
}

void front::gate() {
    std::vector<std::shared_ptr<connection>> open;
    std::vector<pollfd> watched;
    char drop[READ_CHUNK];

    // A connection that waits for its head: is it whole, too large, begun?
    const auto examine = [&](const std::shared_ptr<connection>& c) {
        // Drops what the last request used, so that the next head starts at index 0. Bytes of a
        // request sent ahead of its turn stay.
        if (c->at > 0) {
            c->ahead.erase(0, c->at);
            c->at = 0;
        }
        const std::size_t end = c->ahead.find("\r\n\r\n");
        // The 4 bytes of the blank line count towards the limit. A complete head that is too long
        // also lands here, and as ahead is then longer than HEAD_LIMIT it gets the 431.
        if (end == std::string::npos || end + 4 > HEAD_LIMIT) {
            if (c->ahead.size() > HEAD_LIMIT) {
                answer_and_drain(*c, 431, "Request Header Fields Too Large",
                                 "the request's head is larger than 16 KiB");
            } else if (!c->head_begun && !c->ahead.empty()) {
                c->head_begun = true;
                c->deadline = steady::now() + HEAD_PATIENCE;
            }
            return;
        }
        const head h = read_head(std::string_view(c->ahead).substr(0, end + 2));
        if (h.length && *h.length > BODY_LIMIT) {
            answer_and_drain(*c, 413, "Payload Too Large", "the body is larger than 1 MiB");
            return;
        }
        c->has_body = h.chunked || h.length_unreadable || h.length.value_or(0) > 0;
        c->to = h.method == "POST" && h.path == "/api/stop"      ? &stop_lane_
                : h.method == "GET" && h.path == "/api/progress" ? &progress_lane_
                                                                 : &work_lane_;
        c->now = phase::working;
        c->hangup_seen = false;
        enqueue(c);
    };
    const auto wait_again = [&](const std::shared_ptr<connection>& c) {
        c->now = phase::waiting;
        c->since = steady::now();
        c->head_begun = false;
        c->deadline = c->since + IDLE_PATIENCE;
        // The next request may already be in ahead, and poll would not report bytes that were read
        // before, so the buffer is examined at once.
        examine(c);
    };
    // Out of descriptors, the listener is left alone for a moment rather
    // than polled again at once.
    steady::time_point accept_after{};
    const auto accept_all = [&] {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    accept_after = steady::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            const int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            // At the limit, the connection longest in its wait, or draining, makes room; one with
            // a worker is not touched, and if there is no other the newcomer is closed. A closed
            // entry stays in open until the next pass, so its size does not fall and each further
            // arrival closes one more.
            if (open.size() >= CONNECTIONS) {
                std::shared_ptr<connection> oldest;
                for (const auto& c : open) {
                    if (c->fd >= 0 && c->now != phase::working &&
                        (!oldest || c->since < oldest->since)) {
                        oldest = c;
                    }
                }
                if (!oldest) {
                    close(fd);
                    continue;
                }
                close_fd(*oldest);
            }
            auto c = std::make_shared<connection>();
            c->fd = fd;
            open.push_back(c);
            wait_again(c);
        }
    };

    while (!stopping_.load()) {
        std::vector<std::shared_ptr<connection>> back;
        {
            std::lock_guard<std::mutex> hold(returned_lock_);
            back.swap(returned_);
        }
        for (const auto& c : back) {
            if (c->after == verdict::keep) {
                wait_again(c);
            } else if (c->after == verdict::drain) {
                start_draining(*c);
            } else {
                close_fd(*c);
            }
        }
        // Erasing happens here, before watched is built, and not while events are handled: entry i
        // + 2 of watched must go on matching open[i]. Arrivals are appended at the end, past the
        // watched entries, and wait for the next pass.
        std::erase_if(open, [](const auto& c) { return c->fd < 0; });

        const bool accepting = steady::now() >= accept_after;
        watched.assign({{wake_fd_, POLLIN, 0}, {accepting ? listener_ : -1, POLLIN, 0}});
        steady::time_point soonest = accepting
                                         ? steady::now() + IDLE_PATIENCE
                                         : std::min(accept_after, steady::now() + IDLE_PATIENCE);
        for (const auto& c : open) {
            short events = POLLIN | POLLRDHUP;
            if (c->now == phase::working) {
                // POLLIN is left out for a working connection: the worker reads the body itself,
                // and unread bytes would make poll return again and again. Once the hangup is seen
                // the fd is given as -1, since poll reports POLLHUP and POLLERR even when no
                // events are asked for.
                events = c->hangup_seen ? 0 : POLLRDHUP;
            } else {
                soonest = std::min(soonest, c->deadline);
            }
            watched.push_back({events == 0 ? -1 : c->fd, events, 0});
        }
        // The count of milliseconds is rounded down, so 0.4 ms left would give 0 and the loop
        // would spin until the deadline. The added 1 makes it sleep past it.
        const int n = poll(watched.data(), watched.size(), milliseconds_until(soonest) + 1);
        if (n < 0 && errno != EINTR) {
            break;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            // Reading sets the counter back to 0; otherwise the next poll would return at once.
            // The returned connections are collected after this, at the top of the loop.
            std::uint64_t count = 0;
            (void)::read(wake_fd_, &count, sizeof count);
        }
        if ((watched[1].revents & POLLIN) != 0) {
            accept_all();
        }
        const steady::time_point now = steady::now();
        for (std::size_t i = 0; i + 2 < watched.size() && i < open.size(); ++i) {
            const std::shared_ptr<connection> c = open[i];
            const short got = watched[i + 2].revents;
            if (c->fd < 0) {
                continue;
            }
            if (c->now == phase::working) {
                if ((got & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    c->hangup_seen = true;
                    c->cancelled = true;
                    if (cancelled_notice) {
                        cancelled_notice();
                    }
                }
                continue;
            }
            if (got != 0) {
                char* into = drop;
                std::size_t room = sizeof drop;
                if (c->now == phase::waiting) {
                    // Leaves room for one byte past the limit, which is what lets examine() see
                    // that a head is too large. With HEAD_LIMIT bytes already held, room is 1.
                    room = HEAD_LIMIT + 1 - std::min(HEAD_LIMIT, c->ahead.size());
                }
                ssize_t r = recv(c->fd, into, std::min(room, sizeof drop), 0);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    close_fd(*c);
                    continue;
                }
                if (r > 0 && c->now == phase::waiting) {
                    c->ahead.append(into, static_cast<std::size_t>(r));
                    examine(c);
                } else if (r > 0) {
                    c->drained += static_cast<std::size_t>(r);
                    if (c->drained > DRAIN_LIMIT) {
                        close_fd(*c);
                        continue;
                    }
                }
            }
            // The phase is tested again because examine() may just have given the connection to a
            // worker, whose socket must not be closed here.
            if (c->fd >= 0 && c->now != phase::working && now >= c->deadline) {
                close_fd(*c);
            }
        }
    }
    close(listener_);
    listener_ = -1;
    for (const auto& c : open) {
        // A worker may still be using this socket, so the connection is cancelled and not closed.
        // This also reaches those still queued, which stop() passes over.
        if (c->now == phase::working) {
            c->cancelled = true;
        } else {
            close_fd(*c);
        }
    }
}

bool front::serve() {
    for (lane* l : {&stop_lane_, &progress_lane_, &work_lane_}) {
        // Set before the threads start, so that a worker that ends early counts down from the full
        // number.
        l->running = l->threads;
        for (std::size_t i = 0; i < l->threads; ++i) {
            threads_.emplace_back([this, l] { work(*l); });
        }
    }
    gate();
    // The gate can also end because poll failed, and then this is what tells the workers to
    // finish.
    stop();
    if (cancelled_notice) {
        cancelled_notice();
    }
    // One deadline is shared by the lanes, so a slow one uses up the time of those after it. Once
    // it has passed, wait_until just tests whether the lane has ended.
    const steady::time_point by = steady::now() + SHUTDOWN_PATIENCE;
    bool all_ended = true;
    for (lane* l : {&stop_lane_, &progress_lane_, &work_lane_}) {
        std::unique_lock<std::mutex> hold(l->lock);
        all_ended = l->ready.wait_until(hold, by, [l] { return l->running == 0; }) && all_ended;
    }
    for (std::thread& t : threads_) {
        // A join could wait on a stuck handler for as long as it runs, so if one lane is late the
        // threads are detached instead. The false returned tells the caller that some may still be
        // running and using this front's lanes.
        if (all_ended) {
            t.join();
        } else {
            t.detach();
        }
    }
    threads_.clear();
    return all_ended;
}

} // namespace studio

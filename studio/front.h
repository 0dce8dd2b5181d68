// The studio's connections, in front of cpp-httplib's handling of a request:
// a request reaches a handler only once its head is whole, so that a slow or
// idle client holds no thread, and each kind of request has its lane of
// threads, so that no crowd of one kind starves another.
//
// - One thread (the gate) accepts the connections and reads each request's
//   head. A head must be whole within HEAD_PATIENCE of its first byte, and no
//   larger than HEAD_LIMIT; a connection with no request begun is closed after
//   IDLE_PATIENCE. At most CONNECTIONS are open: a new one closes the oldest
//   that waits for its head.
// - A whole head goes to its lane: Stop (POST /api/stop) has a thread of its
//   own; the progress streams (GET /api/progress) have PROGRESS_STREAMS and
//   one more, and of the streams that begin (begin_stream, once the key is
//   found good) the newest PROGRESS_STREAMS are served and older ones end;
//   everything else has WORKERS. A body must come within BODY_PATIENCE, and no write waits more
//   than WRITE_PATIENCE for a client that reads nothing.
// - While a request is handled, the gate watches its connection: when the
//   client goes away, request_cancelled() turns true for the handler.
// - Answers go out at once (TCP_NODELAY); after an answer the connection goes
//   back to the gate for its next request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace studio {

constexpr std::size_t HEAD_LIMIT = 16 * 1024;
constexpr std::size_t BODY_LIMIT = 1 << 20;
constexpr auto HEAD_PATIENCE = std::chrono::seconds(5);
constexpr auto IDLE_PATIENCE = std::chrono::seconds(60);
constexpr auto BODY_PATIENCE = std::chrono::seconds(10);
constexpr auto WRITE_PATIENCE = std::chrono::seconds(10);
constexpr std::size_t CONNECTIONS = 512;
constexpr std::size_t WORKERS = 8;
constexpr std::size_t PROGRESS_STREAMS = 4;

// True once the request being handled on this thread is no longer wanted:
// its client went away, a newer progress stream took its place, or the
// studio ends. Handlers poll it in their loops and give up.
const std::atomic<bool>& request_cancelled();

// Reads the request's whole body, however it is sent (with a length, chunked,
// compressed), at most BODY_LIMIT bytes of it. False when it is larger or
// does not come: the answer (413, or 400) is set in res, and the connection
// closes after it.
// The request being handled is a long stream (the progress): of those, only
// the newest PROGRESS_STREAMS are served; the oldest beyond them is cancelled.
void begin_stream();

bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
               httplib::Response& res, std::string& body);

struct connection;

// A queue of connections whose heads are whole, and the threads that handle them.
struct lane {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::shared_ptr<connection>> queue;
    std::vector<std::shared_ptr<connection>> busy;    // being handled, oldest first
    std::vector<std::shared_ptr<connection>> streams; // begun streams, oldest first
    std::size_t threads = 0;
    std::size_t running = 0;
    bool closing = false;
};

class front : public httplib::Server {
  public:
    front();
    ~front() override;
    front(const front&) = delete;
    front& operator=(const front&) = delete;

    // Listens on 127.0.0.1, port (0: any free one); gives the port, or 0.
    int bind_local(int port);
    // Serves until stop(). True when every thread has ended; false when some
    // were still busy with abandoned work SHUTDOWN_PATIENCE after the stop
    // (they are left to the end of the process).
    bool serve();
    // Ends serve(), from any thread (also a signal's).
    void stop();

    static constexpr auto SHUTDOWN_PATIENCE = std::chrono::milliseconds(500);

    // Called (on the gate's thread, or stop's) when requests are cancelled,
    // so that handlers asleep can look at request_cancelled() at once.
    std::function<void()> cancelled_notice;

  private:
    void gate();
    void work(lane& from);
    void enqueue(const std::shared_ptr<connection>& c);
    void hand_back(const std::shared_ptr<connection>& c);
    void wake();

    int listener_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex returned_lock_;
    std::vector<std::shared_ptr<connection>> returned_;
    lane stop_lane_;
    lane progress_lane_;
    lane work_lane_;
    std::vector<std::thread> threads_;
};

} // namespace studio

#include "delivery.h"

#include "device.h"
#include "platform.h"
#include "ring.h"
#include "text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace delivery {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t ENTRIES = std::size_t{1} << 16; // 1.5 MB: a second of 10 kHz PWM, and more
constexpr std::size_t MARKER_ROOM = 256;              // kept for the runs' and sessions' markers
constexpr std::size_t SLOTS = 64;                     // runs begun and not yet written
constexpr std::size_t SEEN_EDGES = std::size_t{1} << 15;
constexpr std::size_t SENSOR_BATCH = 256;
constexpr std::uint32_t SENSOR_WAIT_US = 10'000;
// The kernel stamps an edge before it queues it: every edge stamped this
// long before a read that found no more has been read.
constexpr std::int64_t HORIZON_MARGIN_NS = 5'000'000;
constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();
constexpr auto WRITER_NAP = std::chrono::milliseconds(5);

// What goes from the flashing thread to the record's, in order: the edges,
// and markers where runs and sessions begin and end. Markers always find
// room: every begun run holds a slot, and there are fewer than MARKER_ROOM
// markers for SLOTS runs.
enum class what : std::uint8_t { edge, begins, ends, session_ends };

struct entry {
    std::int64_t planned_ns = 0;
    std::int64_t written_ns = 0;
    std::uint32_t run = 0; // session_ends: the runs left out
    what kind = what::edge;
    std::uint8_t lit = 0; // bit 0 the left eye, bit 1 the right; session_ends: finished
};

// A run from its beginning until the record's thread has written it. The
// flashing thread fills it; the record's thread reads its plan after the
// begins marker and the rest after the ends marker, then frees it.
struct run_slot {
    run_record record;
    std::atomic<bool> busy{false};
};

struct flashing_side {
    run_record* current = nullptr;
    std::uint32_t current_id = 0; // 0: the current run is left out of the record
    run_record scratch;           // the run left out, counted all the same
    std::uint32_t next_id = 0;
    std::uint32_t runs_left_out = 0;
};

struct live_record {
    bool on = false;
    settings config;
    bool edges_wanted = false; // the edges go through the ring
    std::FILE* file = nullptr;
    std::size_t sensor_lines = 0; // 0: no sensor
    std::uint8_t sensor_levels = 0;
    std::unique_ptr<ring<entry>> entries;
    std::unique_ptr<ring<sensor_edge>> seen;
    std::unique_ptr<run_slot[]> slots;
    flashing_side flashing;

    std::thread sensor_thread;
    std::atomic<bool> sensor_stop{false};
    std::atomic<std::int64_t> horizon{NO_TIME}; // every edge stamped before it has been read
    std::atomic<std::int64_t> sensor_lost_at{NEVER};
    std::atomic<std::uint64_t> seen_lost{0};

    std::thread writer;
    std::mutex lock;
    std::condition_variable wake; // the record's thread: there is something to do
    std::condition_variable done; // session_ends: its session is written
    bool stopping = false;
    bool work = false;                  // set with the lock held, so that the wake-up is not lost
    std::uint64_t sessions_asked = 0;   // by the flashing thread
    std::uint64_t sessions_written = 0; // by the record's, under lock
    std::string line;                   // the last session's end line
};

live_record live;

std::int64_t now_ns() { return static_cast<std::int64_t>(monotonic_us()) * 1000; }

// Where time is virtual the light waits for the record's thread: it is woken
// at once (with real time it looks for work every WRITER_NAP, and the
// flashing thread never takes the lock).
void wake_writer() {
    {
        std::lock_guard<std::mutex> hold(live.lock);
        live.work = true;
    }
    live.wake.notify_one();
}

void push_marker(const entry& marker) {
    while (!live.entries->push(marker)) {
        wake_writer(); // only where time is virtual: real time keeps room
        std::this_thread::yield();
    }
}

// The record's thread.

struct open_run {
    std::uint32_t id = 0;
    std::uint32_t index = 0; // in the session, from 1
    bool ended = false;
    std::vector<std::string> held_edges; // their lines, until the runs before are written
    std::vector<written_flash> flashes[MAX_SENSOR_LINES]; // written to each watched eye
};

struct sensor_line {
    std::vector<sensor_edge> edges; // read; those before taken are counted
    std::size_t taken = 0;
    bool high = false;      // the level after those taken
    bool dark_high = false; // the level while the eye is dark
    flash_finder finder;
};

struct writer_state {
    std::deque<open_run> runs;
    session_record session;
    std::uint32_t begun = 0; // runs begun in the session
    bool session_ending = false;
    bool finished = true;
    std::uint32_t left_out = 0;
    bool dark_known = false;
    flash_finder eyes[MAX_SENSOR_LINES];
    sensor_line lines[MAX_SENSOR_LINES];
    // The clock read after the last edge's write: the next write began after it.
    std::int64_t last_written_ns = NO_TIME;
};

run_record& slot_record(std::uint32_t id) { return live.slots[id % SLOTS].record; }

void put(const std::string& text) {
    if (live.file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), live.file);
    }
}

void put_json(const json& line) {
    if (live.file != nullptr) {
        put(line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    }
}

open_run* find_run(writer_state& w, std::uint32_t id) {
    for (auto it = w.runs.rbegin(); it != w.runs.rend(); ++it) {
        if (it->id == id) {
            return &*it;
        }
    }
    return nullptr;
}

// Takes the edges up to before_ns into the line's level, counting no flash.
void pass_edges(sensor_line& line, std::int64_t before_ns) {
    while (line.taken < line.edges.size() && line.edges[line.taken].at_ns < before_ns) {
        line.high = line.edges[line.taken++].high;
    }
}

void forget_taken(sensor_line& line) {
    if (line.taken >= 1024) {
        line.edges.erase(line.edges.begin(), line.edges.begin() + static_cast<long>(line.taken));
        line.taken = 0;
    }
}

bool take_sensor(writer_state& w, std::vector<sensor_edge>& batch) {
    if (live.seen == nullptr) {
        return false;
    }
    const std::size_t got = live.seen->pop(batch);
    for (std::size_t i = 0; i < got; ++i) {
        if (batch[i].line < live.sensor_lines) {
            w.lines[batch[i].line].edges.push_back(batch[i]);
        }
    }
    if (w.runs.empty() && w.begun == 0) {
        // Between sessions the edges only tell the level.
        const std::int64_t horizon = live.horizon.load(std::memory_order_acquire);
        for (std::size_t l = 0; l < live.sensor_lines; ++l) {
            pass_edges(w.lines[l], horizon);
            forget_taken(w.lines[l]);
        }
    }
    return got > 0;
}

void take_edge(writer_state& w, const entry& e) {
    const std::int64_t after_ns = w.last_written_ns;
    w.last_written_ns = e.written_ns;
    open_run* run = find_run(w, e.run);
    if (run == nullptr) {
        return;
    }
    const bool left = (e.lit & 1) != 0;
    const bool right = (e.lit & 2) != 0;
    if (live.config.edges && live.file != nullptr) {
        std::string line =
            edge_line(run->index, e.planned_ns, e.written_ns, left, right, w.session.zero_ns);
        if (run == &w.runs.front()) {
            put(line);
        } else {
            run->held_edges.push_back(std::move(line));
        }
    }
    const std::int64_t merge_ns = std::int64_t{slot_record(e.run).plan.pwm_period_us} * 1000;
    for (std::size_t l = 0; l < live.sensor_lines; ++l) {
        if (w.eyes[l].take(e.written_ns, l == 0 ? left : right, merge_ns)) {
            // Its light came on no earlier than its deadline (or the clock
            // read after its write, were that sooner), nor before the write
            // before it ended: a thread held up after a write and its clock
            // read leaves the next write late on its deadline.
            const std::int64_t from = std::max(std::min(e.planned_ns, e.written_ns), after_ns);
            run->flashes[l].push_back({from, e.written_ns});
        }
    }
}

bool take_entries(writer_state& w, std::vector<entry>& batch) {
    const std::size_t got = live.entries->pop(batch);
    for (std::size_t i = 0; i < got; ++i) {
        const entry& e = batch[i];
        switch (e.kind) {
        case what::begins: {
            if (w.begun == 0 && w.runs.empty()) {
                w.session.zero_ns = slot_record(e.run).plan.start_ns;
            }
            open_run run;
            run.id = e.run;
            run.index = ++w.begun;
            w.runs.push_back(std::move(run));
            break;
        }
        case what::edge:
            take_edge(w, e);
            break;
        case what::ends:
            if (open_run* run = find_run(w, e.run)) {
                run->ended = true;
            }
            break;
        case what::session_ends:
            w.session_ending = true;
            w.finished = e.lit != 0;
            w.left_out = e.run;
            break;
        }
    }
    return got > 0;
}

// What the sensor saw of a run: its flashes matched, figures, and (with
// --edges) a line for each.
void sense_run(writer_state& w, const open_run& run, run_record& record) {
    if (!w.dark_known) {
        // The eyes are dark before a session's first edge: that level is dark.
        for (std::size_t l = 0; l < live.sensor_lines; ++l) {
            pass_edges(w.lines[l], record.plan.start_ns - EARLY_NS);
            w.lines[l].dark_high = w.lines[l].high;
            w.lines[l].finder = {};
        }
        w.dark_known = true;
    }
    const std::int64_t until =
        (record.end_ns != NO_TIME ? record.end_ns : record.edges.last_written_ns) - EARLY_NS;
    const std::int64_t merge_ns =
        std::max<std::int64_t>(std::int64_t{record.plan.pwm_period_us} * 1000, DEBOUNCE_NS);
    std::vector<std::int64_t> latencies;
    for (std::size_t l = 0; l < live.sensor_lines; ++l) {
        sensor_line& line = w.lines[l];
        std::vector<std::int64_t> seen;
        while (line.taken < line.edges.size() && line.edges[line.taken].at_ns < until) {
            const sensor_edge& edge = line.edges[line.taken++];
            line.high = edge.high;
            if (line.finder.take(edge.at_ns, edge.high != line.dark_high, merge_ns)) {
                seen.push_back(edge.at_ns);
            }
        }
        forget_taken(line);
        const std::vector<flash_match> matches = match_flashes(run.flashes[l], seen);
        count_matches(matches, record.sensor, latencies);
        if (live.config.edges) {
            for (const flash_match& m : matches) {
                put_json(seen_json(run.index, l, m, w.session.zero_ns));
            }
        }
    }
    w.session.latencies.insert(w.session.latencies.end(), latencies.begin(), latencies.end());
    latency_figures(latencies, record.sensor);
    record.sensed = true;
}

void write_run(writer_state& w, open_run& run) {
    run_slot& slot = live.slots[run.id % SLOTS];
    run_record record = slot.record;
    record.index = run.index;
    if (!run.ended) {
        record.cut = true; // the record was stopped mid-run
    }
    const std::int64_t end =
        record.end_ns != NO_TIME ? record.end_ns : record.edges.last_written_ns;
    if (live.sensor_lines > 0 && end < live.sensor_lost_at.load(std::memory_order_acquire)) {
        sense_run(w, run, record);
    }
    put_json(run_json(record, w.session.zero_ns));
    if (live.config.on_run != nullptr) {
        live.config.on_run(record, w.session.zero_ns);
    }
    add_run(w.session, record);
    slot.busy.store(false, std::memory_order_release); // written: the slot is free
}

void write_session(writer_state& w) {
    session_record& session = w.session;
    session.finished = w.finished;
    session.runs_unrecorded = w.left_out;
    if (session.sensed) {
        latency_figures(session.latencies, session.sensor);
        session.sensor.edges_lost = live.seen_lost.exchange(0);
    }
    put_json(session_json(session));
    {
        std::lock_guard<std::mutex> hold(live.lock);
        live.line = end_line(session);
        ++live.sessions_written;
    }
    live.done.notify_all();
    sensor_line lines[MAX_SENSOR_LINES];
    for (std::size_t l = 0; l < MAX_SENSOR_LINES; ++l) {
        lines[l] = std::move(w.lines[l]);
        lines[l].finder = {};
    }
    w = writer_state{};
    for (std::size_t l = 0; l < MAX_SENSOR_LINES; ++l) {
        w.lines[l] = std::move(lines[l]);
    }
}

// Writes the oldest runs once they have ended and the sensor has read past
// their end; then the session, once it has ended and its runs are written.
void settle(writer_state& w, bool stopping) {
    while (!w.runs.empty()) {
        open_run& run = w.runs.front();
        if (!run.ended && !stopping) {
            break;
        }
        const run_record& record = slot_record(run.id);
        if (live.sensor_lines > 0 && !stopping &&
            live.horizon.load(std::memory_order_acquire) < record.end_ns) {
            break;
        }
        write_run(w, run);
        w.runs.pop_front();
        if (!w.runs.empty()) {
            for (const std::string& line : w.runs.front().held_edges) {
                put(line);
            }
            w.runs.front().held_edges.clear();
        }
    }
    if (w.runs.empty() && (w.session_ending || (stopping && w.begun > 0))) {
        if (!w.session_ending) {
            w.finished = false; // the record was stopped mid-session
        }
        write_session(w);
    }
}

void write_record() {
    run_below_the_light();
    writer_state w;
    std::vector<entry> batch(4096);
    std::vector<sensor_edge> seen_batch(SENSOR_BATCH * 4);
    // The level of each sensor line when it was opened.
    for (std::size_t l = 0; l < live.sensor_lines; ++l) {
        w.lines[l].high = ((live.sensor_levels >> l) & 1) != 0;
    }
    std::unique_lock<std::mutex> hold(live.lock);
    for (;;) {
        const bool stopping = live.stopping;
        hold.unlock();
        const bool seen = take_sensor(w, seen_batch);
        const bool taken = take_entries(w, batch);
        settle(w, stopping);
        if (live.file != nullptr) {
            std::fflush(live.file);
        }
        hold.lock();
        if (stopping && !taken) {
            return;
        }
        if (!seen && !taken) {
            live.wake.wait_for(hold, WRITER_NAP, [] { return live.work || live.stopping; });
        }
        live.work = false;
    }
}

// The sensor's thread.
void read_sensor_edges() {
    sensor_edge batch[SENSOR_BATCH];
    std::string problem;
    while (!live.sensor_stop.load(std::memory_order_relaxed)) {
        const std::int64_t before = now_ns();
        const int got = read_sensor(batch, SENSOR_WAIT_US, problem);
        if (got < 0) {
            write_error("pulsarion: the light sensor " + live.config.sensor +
                        " cannot be read any more (" + problem +
                        "); the record goes on without it\n");
            live.sensor_lost_at.store(before, std::memory_order_release);
            live.horizon.store(NEVER, std::memory_order_release);
            return;
        }
        for (int i = 0; i < got; ++i) {
            if (!live.seen->push(batch[i])) {
                live.seen_lost.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (static_cast<std::size_t>(got) < SENSOR_BATCH) {
            live.horizon.store(before - HORIZON_MARGIN_NS, std::memory_order_release);
        }
    }
}

void stop_at_exit() { stop(); }

} // namespace

bool start(const settings& wanted, std::string& problem) {
    stop();
    std::FILE* file = nullptr;
    if (wanted.record_path != nullptr) {
        file = std::fopen(wanted.record_path, "w");
        if (file == nullptr) {
            problem = std::string("cannot write the record to ") + wanted.record_path + ": " +
                      std::strerror(errno);
            return false;
        }
    }
    live.config = wanted;
    live.file = file;
    live.entries = std::make_unique<ring<entry>>(ENTRIES);
    live.slots = std::make_unique<run_slot[]>(SLOTS);
    live.flashing = {};
    live.stopping = false;
    live.sessions_asked = live.sessions_written = 0;
    live.sensor_lines = 0;
    live.horizon = NO_TIME;
    live.sensor_lost_at = NEVER;
    live.seen_lost = 0;
    if (!wanted.sensor.empty()) {
        gpio_choice choice;
        std::string why;
        if (parse_sensor(wanted.sensor, choice, why) &&
            open_sensor(wanted.sensor, live.sensor_levels, why)) {
            live.sensor_lines = choice.line_count;
            live.seen = std::make_unique<ring<sensor_edge>>(SEEN_EDGES);
        } else {
            write_error("pulsarion: the light sensor " + wanted.sensor + ": " + why +
                        "; going on without it\n");
        }
    }
    live.edges_wanted = (wanted.edges && file != nullptr) || live.sensor_lines > 0;
    put_json(
        start_json(wanted.edges, live.sensor_lines > 0 ? wanted.sensor : "", live.sensor_lines));
    if (file != nullptr) {
        std::fflush(file);
    }
    live.on = true;
    live.writer = std::thread(write_record);
    if (live.sensor_lines > 0) {
        live.sensor_stop = false;
        live.sensor_thread = std::thread(read_sensor_edges);
    }
    static const bool stopped_at_exit = std::atexit(stop_at_exit) == 0;
    (void)stopped_at_exit;
    return true;
}

void stop() {
    if (!live.on) {
        return;
    }
    if (live.flashing.current != nullptr) {
        run_ends(now_ns(), live.flashing.current->cycles_done, true);
    }
    {
        std::lock_guard<std::mutex> hold(live.lock);
        live.stopping = true;
    }
    live.wake.notify_one();
    live.writer.join();
    if (live.sensor_thread.joinable()) {
        live.sensor_stop = true;
        live.sensor_thread.join();
        close_sensor();
    }
    if (live.file != nullptr) {
        std::fclose(live.file);
        live.file = nullptr;
    }
    live.on = false;
    live.entries.reset();
    live.seen.reset();
    live.slots.reset();
    live.sensor_lines = 0;
    live.flashing = {};
}

bool active() { return live.on; }

void run_begins(const run_plan& plan) {
    if (!live.on) {
        return;
    }
    flashing_side& f = live.flashing;
    if (f.current != nullptr) {
        run_ends(plan.start_ns, f.current->cycles_done, true); // never ended: cut
    }
    const std::uint32_t id = ++f.next_id;
    run_slot& slot = live.slots[id % SLOTS];
    while (slot.busy.load(std::memory_order_acquire)) {
        if (!time_is_virtual()) {
            // The record is SLOTS runs behind: this one is counted, not recorded.
            f.scratch = run_record{};
            f.scratch.plan = plan;
            f.current = &f.scratch;
            f.current_id = 0;
            ++f.runs_left_out;
            return;
        }
        wake_writer();
        std::this_thread::yield();
    }
    slot.record = run_record{};
    slot.record.plan = plan;
    slot.busy.store(true, std::memory_order_relaxed);
    f.current = &slot.record;
    f.current_id = id;
    push_marker({0, 0, id, what::begins, 0});
}

void edge_written(std::int64_t planned_ns, std::int64_t written_ns, bool left_lit, bool right_lit) {
    flashing_side& f = live.flashing;
    if (f.current == nullptr) {
        return;
    }
    count_edge(f.current->edges, planned_ns, written_ns);
    if (!live.edges_wanted || f.current_id == 0) {
        return;
    }
    const entry edge{planned_ns, written_ns, f.current_id, what::edge,
                     static_cast<std::uint8_t>((left_lit ? 1 : 0) | (right_lit ? 2 : 0))};
    while (!live.entries->push(edge, MARKER_ROOM)) {
        if (!time_is_virtual()) {
            ++f.current->edges.unrecorded;
            return;
        }
        wake_writer();
        std::this_thread::yield();
    }
}

void edges_swallowed(std::uint32_t count) {
    if (live.flashing.current != nullptr) {
        live.flashing.current->edges.swallowed += count;
    }
}

void run_ends(std::int64_t end_ns, std::uint32_t cycles_done, bool cut) {
    flashing_side& f = live.flashing;
    if (f.current == nullptr) {
        return;
    }
    f.current->end_ns = end_ns;
    f.current->cycles_done = cycles_done;
    f.current->cut = cut;
    const std::uint32_t id = f.current_id;
    f.current = nullptr;
    f.current_id = 0;
    if (id == 0) {
        return;
    }
    push_marker({0, 0, id, what::ends, 0});
    if (time_is_virtual()) {
        // The run is written, and its figures handed on, before the next.
        wake_writer();
        while (live.slots[id % SLOTS].busy.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
}

std::string session_ends(bool finished) {
    if (!live.on) {
        return "";
    }
    flashing_side& f = live.flashing;
    if (f.current != nullptr) {
        run_ends(now_ns(), f.current->cycles_done, true);
    }
    const std::uint64_t ticket = ++live.sessions_asked;
    push_marker({0, 0, f.runs_left_out, what::session_ends, static_cast<std::uint8_t>(finished)});
    f.runs_left_out = 0;
    wake_writer();
    std::unique_lock<std::mutex> hold(live.lock);
    live.done.wait(hold, [ticket] { return live.sessions_written >= ticket; });
    return live.config.end_line ? live.line : "";
}

} // namespace delivery

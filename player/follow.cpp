/*
 * Tells what the light does while it runs: as JSON events in a file, as a status line on the
 * terminal, and as planned runs handed to the delivery record. The follow_ calls store the current
 * figures in progress and queue events; a writer thread empties the queue into the file, and
 * progress_line turns the figures into text when asked. follow_events has to come before
 * follow_delivery, which looks at the open file to decide whether delivered runs become events.
 * follow_end closes one session or lone run and resets its state, while follow_close ends the
 * following altogether.
 */
#include "follow.h"

#include "delivery.h"
#include "figures.h"
#include "platform.h"
#include "text.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace player {

namespace {

using json = nlohmann::ordered_json;

// The events go out on a thread of their own: the flashing thread only
// queues them.
struct event_writer {
    // Null means that no events are wanted. It is set before the writer thread starts and cleared
    // after that thread is joined, so it is read without the lock.
    std::FILE* file = nullptr;
    std::mutex lock;
    std::condition_variable queued;
    std::deque<json> queue;
    bool closing = false;
    std::thread thread;
};

event_writer events;

void write_events() {
    std::unique_lock<std::mutex> hold(events.lock);
    for (;;) {
        // The condition is tested under the lock before sleeping, so an event queued while the
        // last batch was being written is not missed.
        events.queued.wait(hold, [] { return events.closing || !events.queue.empty(); });
        std::deque<json> batch;
        batch.swap(events.queue);
        // Read under the same lock as the swap. Events queued while this batch is written leave
        // the queue filled, and the loop then goes round once more before it returns.
        const bool last = events.closing;
        hold.unlock();
        for (const json& event : batch) {
            // Text that is not valid UTF-8 gets replacement characters; the default handler would
            // throw, and an exception leaving this thread would end the program.
            const std::string line =
                event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
            std::fwrite(line.data(), 1, line.size(), events.file);
        }
        // Flushed after each batch, so that a reader of the file sees events soon after they
        // happen.
        std::fflush(events.file);
        hold.lock();
        if (last && events.queue.empty()) {
            return;
        }
    }
}

// Holds the lock only to append, and the writer lets go of it before touching the file, so the
// caller does not wait for the disk. Without an events file the event is dropped.
void emit(json event) {
    if (events.file == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(events.lock);
        events.queue.push_back(std::move(event));
    }
    events.queued.notify_one();
}

// Runs from follow_close and again at exit; the second time the thread is no longer joinable and
// nothing happens. The join lets the writer empty the queue before the file is closed.
void close_events() {
    if (!events.thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(events.lock);
        events.closing = true;
    }
    events.queued.notify_one();
    events.thread.join();
    std::fclose(events.file);
    events.file = nullptr;
}

// What the status line shows, written by the flashing thread and read by the
// status line's.
struct run_progress {
    bool wanted = false;
    // True from a successful start_status_line until end_followed ends the line.
    bool shown = false;
    std::uint64_t real_ms = 0;        // of the session
    std::size_t steps = 0;            // 0 for a strobe run alone
    std::atomic<std::size_t> step{0}; // from 1; 0 before the first
    std::atomic<std::uint64_t> begun_us{0};
    std::atomic<std::uint64_t> step_begun_us{0};
    std::atomic<std::uint64_t> run_begun_us{0};
    std::atomic<std::uint64_t> run_ms{0};
    std::atomic<std::uint64_t> step_ms{0};
    std::atomic<std::uint64_t> step_planned_ms{0}; // where the step starts in the plan
    std::atomic<float> frequency{0};
};

run_progress progress;
std::string session_title;
std::vector<step_source> sources;

// The time gone is cut to the length, as the unsigned subtraction would otherwise wrap: 70 s gone
// of 60 s reads as 60 s gone and none left.
std::string gone_and_left(std::uint64_t gone_ms, std::uint64_t length_ms) {
    gone_ms = std::min(gone_ms, length_ms);
    return elapsed_text(gone_ms) + ", " + elapsed_text(length_ms - gone_ms) + " left";
}

constexpr std::size_t BAR = 10;

// Rounds down to whole marks: 1500 of 6000 ms gives 2 of 10, "[##........]". A length of zero
// gives a full bar and avoids the division.
std::string bar(std::uint64_t gone_ms, std::uint64_t length_ms) {
    const std::size_t filled =
        length_ms == 0 ? BAR
                       : static_cast<std::size_t>(std::min(gone_ms, length_ms) * BAR / length_ms);
    std::string text(BAR + 2, '.');
    text.front() = '[';
    text.back() = ']';
    text.replace(1, filled, filled, '#');
    return text;
}

std::string progress_line() {
    const std::uint64_t now = monotonic_us();
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.2f Hz", static_cast<double>(progress.frequency.load()));
    // The flashing thread may store a start later than the now taken above; that counts as 0 ms,
    // not as a wrapped huge number.
    const auto since_ms = [now](std::uint64_t us) { return now > us ? (now - us) / 1000 : 0; };
    const std::size_t step = progress.step.load();
    // Outside a session's steps the line tells of the current run alone.
    if (step == 0 || step > progress.steps) {
        const std::uint64_t length = progress.run_ms.load();
        const std::uint64_t gone = since_ms(progress.run_begun_us.load());
        return std::string(hz) + "  " + gone_and_left(gone, length) + "  " + bar(gone, length);
    }
    const std::uint64_t step_gone = since_ms(progress.step_begun_us.load());
    const std::uint64_t gone = since_ms(progress.begun_us.load());
    // What is left is the rest of this step and the steps still to come, as
    // planned: a step that Esc ended early takes its time with it.
    const std::uint64_t step_ms = progress.step_ms.load();
    // In a 600 s session, 30 s into a step planned to start at 120 s, 450 s are left. Cutting at
    // step_ms keeps a step that overruns from using up the time of later ones.
    const std::uint64_t planned = progress.step_planned_ms.load() + std::min(step_gone, step_ms);
    const std::uint64_t left = progress.real_ms > planned ? progress.real_ms - planned : 0;
    return "step " + std::to_string(step) + " of " + std::to_string(progress.steps) + "  " + hz +
           "  " + gone_and_left(step_gone, step_ms) + "  session " +
           gone_and_left(gone, gone + left) + "  " + bar(gone, gone + left);
}

// Asks again at each run until the status line has started.
void show_progress() {
    if (progress.wanted && !progress.shown) {
        progress.shown = start_status_line(progress_line);
    }
}

// A figure to the precision it has: six significant digits (a frequency
// from a half-period of whole microseconds, a percentage).
double significant(long double value) {
    // 500 000 / 12 345 = 40.50222... becomes 40.5022. Going through text gives the double nearest
    // to the short decimal, which JSON then prints as short.
    char text[32];
    std::snprintf(text, sizeof text, "%.6Lg", value);
    return std::strtod(text, nullptr);
}

// Cuts to whole milliseconds without rounding: 3 725 042 999 us gives "1:02:05.042".
std::string real_time_text(std::uint64_t us) {
    char text[16];
    std::snprintf(text, sizeof text, ".%03" PRIu64, us / 1000 % 1000);
    const std::uint64_t s = us / 1'000'000;
    char whole[32];
    std::snprintf(whole, sizeof whole, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600,
                  s / 60 % 60, s % 60);
    return std::string(whole) + text;
}

// Set only when events or the status line are wanted. It lets step events through and decides
// which start the final time counts from.
bool in_session = false;

// The session's grid for the record of the delivery: its time 0 on the
// monotonic clock, set by its first run and again by the run after a cut.
std::int64_t grid_zero_ns = delivery::NO_TIME;
bool after_cut = false;

void emit_delivered(const delivery::run_record& run, std::int64_t zero_ns) {
    json event = {{"event", "delivered"}};
    const json figures = delivery::run_json(run, zero_ns);
    // Copies the record's figures, leaving out its "record" key since the event has its own name,
    // and shortens the fractional ones to six digits.
    for (const auto& [key, value] : figures.items()) {
        if (key != "record") {
            event[key] = value.is_number_float() ? json(significant(value.get<double>())) : value;
        }
    }
    event["at_us"] = run.end_ns == delivery::NO_TIME ? json(nullptr) : json(run.end_ns / 1000);
    emit(std::move(event));
}

} // namespace

bool follow_events(const char* path, std::string& problem) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        problem = std::string("cannot write the events to ") + path + ": " + std::strerror(errno);
        return false;
    }
    events.file = file;
    events.closing = false;
    // The program's signals are handled on the flashing thread, never on
    // this one, so that their dark writes cannot cross its own.
    sigset_t all{};
    // A new thread inherits its creator's signal mask, so all signals are blocked just while the
    // thread is made, and the old mask is put back after.
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    events.thread = std::thread(write_events);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The static registers the handler once, however often events are opened.
    static const bool closed_at_exit = std::atexit(close_events) == 0;
    (void)closed_at_exit;
    return true;
}

bool follow_delivery(const char* record_path, bool edges, std::string_view sensor,
                     std::string& problem) {
    delivery::settings wanted;
    wanted.record_path = record_path;
    wanted.edges = edges;
    wanted.sensor = sensor;
    wanted.end_line = record_path != nullptr || !sensor.empty();
    // Delivered runs become events only if the events file is already open at this point.
    wanted.on_run = events.file != nullptr ? emit_delivered : nullptr;
    grid_zero_ns = delivery::NO_TIME;
    return delivery::start(wanted, problem);
}

// Hands the run's plan to the delivery record and gives its planned start in monotonic
// nanoseconds, or 0 when no delivery is followed. Plan times count from the grid's time 0, which
// comes from the engine's origin if the run is on the grid.
std::int64_t follow_delivery_run(const plan::planned_run& run, bool on_grid,
                                 std::uint64_t origin_us) {
    if (!delivery::active()) {
        return 0;
    }
    const auto now = static_cast<std::int64_t>(monotonic_us()) * 1000;
    if (on_grid) {
        grid_zero_ns = static_cast<std::int64_t>(origin_us) * 1000; // the engine's own
        after_cut = false;
    } else if (grid_zero_ns == delivery::NO_TIME || after_cut) {
        // Sets time 0 so that this run's planned start is now: a run planned at 2 s that begins at
        // clock time 50 s puts it at 48 s. Later runs keep that grid, so their lateness shows.
        grid_zero_ns = now - run.start_us * 1000;
        after_cut = false;
    }
    delivery::run_plan planned;
    planned.start_ns = grid_zero_ns + run.start_us * 1000;
    planned.end_ns = planned.start_ns + run.length_us * 1000;
    planned.cycles = run.cycles;
    planned.frequency_hz = run.flash_hz();
    // A steady run ends at the frequency it starts with; only a ramp changes this below.
    planned.to_hz = planned.frequency_hz;
    planned.style = plan::is_alternating(run.style) ? 'A' : 'S';
    planned.half_period_us = run.half_us;
    planned.duty_percent = run.shape.duty;
    planned.brightness_percent = run.shape.brightness.at(run.start_us);
    if (run.dims()) {
        planned.pwm_period_us = run.shape.pwm_period_us;
    }
    planned.wave = run.shape.wave;
    planned.phase_degrees = run.shape.phase;
    if (run.kind == plan::run_kind::ramp) {
        planned.kind = delivery::run_kind::ramp;
        // The target goes to a half-period and back, which gives the frequency that half-period
        // yields, not the one asked for.
        planned.to_hz = ::flash_hz(half_period_us(run.to_hz, run.clock), run.clock);
    } else if (run.kind == plan::run_kind::rest) {
        planned.kind = delivery::run_kind::rest;
    }
    delivery::run_begins(planned);
    return planned.start_ns;
}

void follow_close() {
    // Delivery stops while the events file is still open, since emit drops whatever comes after
    // close_events.
    delivery::stop();
    close_events();
    progress.wanted = false;
}

void follow_progress() { progress.wanted = true; }

// Must come before follow_session_starts, which puts the title into its event; the sources serve
// follow_step until the session ends.
void follow_session(const session_file& file) {
    session_title = file.title;
    sources = file.sources;
}

void follow_session_starts(const session_program& program) {
    if (events.file == nullptr && !progress.wanted) {
        return;
    }
    in_session = true;
    plan::session_figures figures;
    // Works out the whole plan's length beforehand, for the session event and the time left on the
    // status line.
    plan::survey(program, figures);
    progress.real_ms = figures.real_us / 1000;
    progress.steps = program.steps.size();
    progress.step = 0;
    const std::uint64_t now = monotonic_us();
    progress.begun_us = now;
    emit({{"event", "session"},
          {"title", session_title},
          {"steps", progress.steps},
          {"real_ms", progress.real_ms},
          {"real_us", figures.real_us},
          {"at_us", now}});
}

void follow_step(std::size_t index, std::int64_t start_us, std::int64_t length_us) {
    if (!in_session) {
        return;
    }
    const std::uint64_t now = monotonic_us();
    progress.step_begun_us = now;
    progress.step_ms = static_cast<std::uint64_t>(length_us) / 1000;
    progress.step_planned_ms = static_cast<std::uint64_t>(start_us) / 1000;
    // Stored after the step's times. progress_line reads the number first, so when it sees the new
    // step it finds that step's times too.
    progress.step = index + 1;
    json event = {{"event", "step"}, {"index", index + 1}};
    // A step with no known source is still reported, without its statement and line.
    if (index < sources.size()) {
        event["statement"] = sources[index].statement;
        event["line"] = sources[index].line;
    }
    event["at_us"] = now;
    emit(std::move(event));
}

void follow_step_ends(std::size_t index, bool finished) {
    // A step that was broken off gets no end event.
    if (in_session && finished) {
        emit({{"event", "end"}, {"index", index + 1}, {"at_us", monotonic_us()}});
    }
}

void follow_run(const plan::planned_run& run) {
    if (events.file == nullptr && !progress.wanted) {
        return;
    }
    const std::uint64_t now = monotonic_us();
    // The status line shows this figure. The event takes its own from the half-period, 12 500 us
    // giving 40 Hz, and falls back on this one when the half-period is 0.
    const float frequency = run.flash_hz();
    progress.run_begun_us = now;
    progress.run_ms = static_cast<std::uint64_t>(run.length_us / 1000);
    progress.frequency = frequency;
    // The frequency flashed is the half-period's, whatever the timing: 500 000 / H.
    const long double flashed =
        run.half_us > 0 ? 500'000.0L / run.half_us : static_cast<long double>(frequency);
    json event = {{"event", "run"},
                  {"at_us", now},
                  {"frequency", significant(flashed)},
                  {"style", plan::is_alternating(run.style) ? "A" : "S"},
                  {"half_period_us", run.half_us},
                  {"cycles", run.cycles},
                  {"length_us", run.length_us},
                  {"duty", significant(run.shape.duty)},
                  {"brightness", significant(run.shape.brightness.at(run.start_us))}};
    // A plain square wave without phase leaves both keys out, so a reader must take their absence
    // as that.
    if (run.shape.wave != wave_shape::square || run.shape.phase != 0) {
        event["wave"] = wave_name(run.shape.wave);
        event["phase"] = run.shape.phase;
    }
    emit(std::move(event));
    // Comes last, so that the first status line already finds this run's figures.
    show_progress();
}

void follow_cut(std::uint32_t done) {
    // The cut puts the plan and the clock out of step, so the next run off the grid sets a new
    // time 0.
    after_cut = true;
    emit({{"event", "cut"}, {"cycles", done}, {"at_us", monotonic_us()}});
}

namespace {

void end_followed(bool finished) {
    if (events.file == nullptr && !progress.wanted) {
        return;
    }
    // A session is timed from its start, a run alone from the latest follow_run.
    const std::uint64_t now = monotonic_us();
    const std::uint64_t begun =
        in_session ? progress.begun_us.load() : progress.run_begun_us.load();
    const std::uint64_t took_us = now > begun ? now - begun : 0;
    emit({{"event", finished ? "finished" : "stopped"},
          {"real_ms", took_us / 1000},
          {"real_us", took_us},
          {"at_us", now}});
    if (progress.shown) {
        end_status_line(std::string(in_session ? "session " : "run ") +
                        (finished ? "finished in " : "stopped after ") + real_time_text(took_us));
        // Lets the next run start a status line again.
        progress.shown = false;
    }
    in_session = false;
    session_title.clear();
    sources.clear();
}

} // namespace

void follow_end(bool finished) {
    // The record's runs and summary first, then the end of the status line,
    // then the record's line.
    const std::string delivered = delivery::session_ends(finished);
    // The next session must set its own time 0, not count from this one's.
    grid_zero_ns = delivery::NO_TIME;
    after_cut = false;
    end_followed(finished);
    if (!delivered.empty()) {
        console_write(delivered + "\n");
    }
}

} // namespace player

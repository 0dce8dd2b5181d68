// The real sound: the generator's samples played through ALSA on a thread of
// its own. The program's thread only announces what the light will do; this
// thread reads that schedule and plays each sample at the moment it belongs
// to, using the output's delay to know when a sample written now is heard.
#include "real_alsa.h"

#include "generator.h"
#include "real.h"
#include "retime.h"
#include "schedule.h"
#include "text.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned LATENCY_US = 30'000; // what the device is asked to buffer
// Written ahead of the moment heard, at most, on a device that does not hold
// back the writer itself (one that consumes at once, such as ALSA's null).
constexpr long double AHEAD_NS = 25e6L;
constexpr auto CHUNK_FRAMES = static_cast<snd_pcm_uframes_t>(sound::RETIME_MIN_HELD_FRAMES); // 5 ms
constexpr long double CHUNK_NS = CHUNK_FRAMES * sound::NS_PER_S / sound::RATE;

void sleep_until(long double ns) {
    const auto whole = static_cast<std::int64_t>(ns);
    timespec wake{static_cast<time_t>(whole / 1'000'000'000),
                  static_cast<long>(whole % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}

// More recoveries than this within RECOVERY_WINDOW_NS end the sound: a device
// stuck in underruns would otherwise have the thread write and recover at once,
// forever.
constexpr int MAX_RECOVERIES = 4;
constexpr std::int64_t RECOVERY_WINDOW_NS = 1'000'000'000;
// A write (or a drain) that has not returned after this long ends the sound.
constexpr std::int64_t HUNG_NS = 1'000'000'000;
constexpr auto WATCH_EVERY = std::chrono::milliseconds(250);
// At its end the program waits this long at most for the sound to fade out.
constexpr auto END_WAIT = std::chrono::milliseconds(100);

struct player_sound {
    std::mutex lock; // guards what follows, up to the generator
    sound::schedule plan;
    std::uint64_t changes = 0; // announcements so far
    bool closing = false;      // the program is ending: fade out and stop
    bool finished = false;     // the thread has stopped playing (or is given up)
    bool streaming = false;    // the thread plays: the watcher watches its writes
    std::condition_variable stopped;
    std::condition_variable wake;  // an announcement, or the end
    std::condition_variable watch; // streaming or finished changed
    // When the device call under way began; 0 when none is.
    std::atomic<std::int64_t> call_since{0};
    sound::generator gen;
    snd_pcm_t* pcm = nullptr;
    std::thread thread;
    std::thread watcher;
};

player_sound* output = nullptr; // while sound plays

constexpr std::size_t RUNS_RESERVED = 8192;

void note(const std::string& what) {
    write_error("pulsarion: " + what + "; the run goes on without sound.\n");
}

void note(const char* what, int error) {
    note(std::string(what) + " (" + snd_strerror(error) + ")");
}

// Times a device call for the watcher.
template <class Call> auto watched_call(player_sound& out, Call call) {
    out.call_since.store(now_ns());
    auto result = call();
    out.call_since.store(0);
    return result;
}

// The recoveries of the last window, as times: false when one more is too many.
struct recoveries {
    std::int64_t at[MAX_RECOVERIES]{};
    int count = 0;

    bool one_more(std::int64_t now) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (now - at[i] < RECOVERY_WINDOW_NS) {
                at[kept++] = at[i];
            }
        }
        count = kept;
        if (count == MAX_RECOVERIES) {
            return false;
        }
        at[count++] = now;
        return true;
    }
};

// While the light rests and the sound has faded out, the thread writes
// nothing: the stream is drained and stopped, and the thread sleeps until the
// next announcement. False when the program ends meanwhile.
bool rest_until_announced(player_sound& out, std::uint64_t seen) {
    watched_call(out, [&] { return snd_pcm_drain(out.pcm); });
    {
        std::unique_lock<std::mutex> hold(out.lock);
        out.streaming = false;
        out.watch.notify_all();
        out.wake.wait(hold, [&] { return out.changes != seen || out.closing; });
        if (out.closing && out.plan.resting) {
            return false;
        }
        out.streaming = true;
        out.watch.notify_all();
    }
    watched_call(out, [&] { return snd_pcm_prepare(out.pcm); });
    return true;
}

// Plays until the program ends or the device fails.
void play_until_done(player_sound& out) {
    std::vector<std::int16_t> samples(CHUNK_FRAMES * sound::CHANNELS);
    // The thread renders from its own copy, brought up to date when the plan
    // changes, so that an announcement (the flashing thread, just before a
    // run's first edge) never waits for a chunk to be made, nor for more than
    // the newest runs to be copied.
    sound::schedule plan;
    plan.runs.reserve(RUNS_RESERVED);
    std::uint64_t seen = 0;
    bool closing = false;
    bool timed = false;
    recoveries recovered;
    for (;;) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(out.pcm, &delay) < 0) {
            delay = 0;
        }
        const std::int64_t now = now_ns();
        // A device that holds data tells when the next sample is heard; one
        // that holds none (just started, or consuming at once) leaves the
        // thread's own count of time.
        const long double heard =
            now + static_cast<long double>(delay) * sound::NS_PER_S / sound::RATE;
        const long double expected = sound::next_sample_ns(out.gen);
        const long double retimed =
            sound::retimed_next_ns(timed, expected, heard, static_cast<long>(delay));
        if (retimed != expected) {
            sound::retime(out.gen, retimed);
        }
        timed = true;
        // A device that buffers holds the writer back itself (its delay may
        // include a sound server's latency); one that consumes at once is
        // kept to real time here.
        const long double next = sound::next_sample_ns(out.gen);
        const long double allowed = std::max(AHEAD_NS, heard - now + CHUNK_NS);
        if (next - now > allowed) {
            sleep_until(next - allowed);
        }
        {
            std::lock_guard<std::mutex> hold(out.lock);
            if (out.changes != seen) {
                sound::catch_up(plan, out.plan);
                seen = out.changes;
            }
            closing = out.closing;
        }
        sound::render(out.gen, plan, samples);
        const bool silent = out.gen.presence == 0 && !sound::noise_heard(out.gen);
        for (snd_pcm_uframes_t sent = 0; sent < CHUNK_FRAMES;) {
            snd_pcm_sframes_t written = watched_call(out, [&] {
                return snd_pcm_writei(out.pcm, samples.data() + sent * sound::CHANNELS,
                                      CHUNK_FRAMES - sent);
            });
            if (written >= 0) {
                sent += static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            // An underrun or a suspend: start again, timed afresh; the rest
            // of this chunk is dropped. A device that keeps failing is given up.
            const int failure = static_cast<int>(written);
            if (!recovered.one_more(now_ns())) {
                note(std::string("the audio device keeps failing: ") + snd_strerror(failure));
                return;
            }
            int error = watched_call(out, [&] { return snd_pcm_recover(out.pcm, failure, 1); });
            if (error < 0) {
                note("the audio device failed", error);
                return;
            }
            timed = false;
            break;
        }
        if (closing && silent) {
            watched_call(out, [&] { return snd_pcm_drain(out.pcm); });
            return;
        }
        if (silent && plan.resting) {
            if (!rest_until_announced(out, seen)) {
                return;
            }
            timed = false;
        }
    }
}

void play(player_sound& out) {
    {
        std::lock_guard<std::mutex> hold(out.lock);
        out.streaming = true;
        out.watch.notify_all();
    }
    play_until_done(out);
    std::lock_guard<std::mutex> hold(out.lock);
    out.finished = true;
    out.streaming = false;
    out.stopped.notify_all();
    out.watch.notify_all();
}

// Watches the sound thread's device calls while it plays: one that has not
// returned after HUNG_NS ends the sound, with a note, and the thread is left
// to the end of the process. Sleeps while the thread does. The same call must
// also have been seen at every look for that long, so that the time the
// program was stopped (Ctrl-Z) never counts: the watcher was stopped too.
void watch_calls(player_sound& out) {
    constexpr int LOOKS = static_cast<int>(HUNG_NS / 1'000'000 / WATCH_EVERY.count());
    std::int64_t seen_since = 0;
    int looks = 0;
    std::unique_lock<std::mutex> hold(out.lock);
    while (!out.finished) {
        if (!out.streaming) {
            looks = 0;
            out.watch.wait(hold, [&] { return out.streaming || out.finished; });
            continue;
        }
        out.watch.wait_for(hold, WATCH_EVERY);
        const std::int64_t since = out.call_since.load();
        looks = since != 0 && since == seen_since ? looks + 1 : 0;
        seen_since = since;
        if (!out.finished && looks >= LOOKS && now_ns() - since > HUNG_NS) {
            out.finished = true;
            out.stopped.notify_all();
            hold.unlock();
            note("the audio device does not answer (a write has not returned for a second)");
            return;
        }
    }
}

// At exit: the light rests, the sound fades out, the device is closed. The
// program waits END_WAIT at most: a device that is slower, or hangs, is left
// to the end of the process, with the thread (whose record is never freed).
void stop_sound() {
    if (output == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> hold(output->lock);
    sound::rest(output->plan);
    if (!output->plan.sounds.empty()) { // a session's noise fades out too
        sound_change quiet;
        quiet.noise_set = true;
        sound::change_sound(output->plan, now_ns(), quiet);
    }
    ++output->changes;
    output->closing = true;
    output->wake.notify_all();
    const bool ended = output->stopped.wait_for(hold, END_WAIT, [] { return output->finished; });
    output->watch.notify_all();
    hold.unlock();
    if (!ended || output->call_since.load() != 0) {
        output->thread.detach();
        output->watcher.detach();
        return;
    }
    output->watcher.join();
    if (output->thread.joinable()) {
        output->thread.join();
    }
    snd_pcm_close(output->pcm);
    output->pcm = nullptr;
}

// libasound would print its own account of every failure; the player gives
// one note of its own instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}

bool set_up(snd_pcm_t* pcm, std::string& problem) {
    int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                   sound::CHANNELS, sound::RATE, 1, LATENCY_US);
    if (error < 0) {
        problem =
            std::string("the audio device takes no 48 kHz 16-bit stereo: ") + snd_strerror(error);
        return false;
    }
    // Start playing with the first chunk rather than with a full buffer.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((error = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
        (error = snd_pcm_sw_params_set_start_threshold(pcm, sw, CHUNK_FRAMES)) < 0 ||
        (error = snd_pcm_sw_params(pcm, sw)) < 0) {
        problem = std::string("the audio device cannot be set up: ") + snd_strerror(error);
        return false;
    }
    return true;
}

} // namespace

bool alsa_start(const sound_settings& settings, std::string& problem) {
    if (output != nullptr) {
        problem = "sound has already started";
        return false;
    }
    snd_lib_error_set_handler(quiet);
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, settings.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        problem = "cannot open the audio device " + settings.device + ": " + snd_strerror(error);
        return false;
    }
    if (!set_up(pcm, problem)) {
        snd_pcm_close(pcm);
        return false;
    }
    // Never freed: a thread left hanging on the device may still use it.
    auto* out = new player_sound;
    // Room for the runs of the longest sessions, so that the flashing thread's
    // announcements seldom grow the plan.
    out->plan.runs.reserve(RUNS_RESERVED);
    out->gen = sound::make_generator(settings);
    out->pcm = pcm;
    output = out;
    // The program's signals (the terminal's, Ctrl-C) are handled on its own
    // thread, never on this one.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    out->thread = std::thread(play, std::ref(*out));
    out->watcher = std::thread(watch_calls, std::ref(*out));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::atexit(stop_sound);
    return true;
}

void alsa_run_starts(const light_run& run) {
    if (output != nullptr) {
        const std::int64_t now = now_ns(); // the run's first write follows at once
        std::lock_guard<std::mutex> hold(output->lock);
        sound::add_run(output->plan, now, run);
        ++output->changes;
        output->wake.notify_one();
    }
}

void alsa_run_cut(std::uint32_t cycles_done) {
    if (output != nullptr) {
        std::lock_guard<std::mutex> hold(output->lock);
        sound::cut_last_run(output->plan, cycles_done);
        ++output->changes;
        output->wake.notify_one();
    }
}

void alsa_sound_changes(const sound_change& change) {
    if (output != nullptr) {
        const std::int64_t now = now_ns();
        std::lock_guard<std::mutex> hold(output->lock);
        sound::change_sound(output->plan, now, change);
        ++output->changes;
        output->wake.notify_one();
    }
}

void alsa_rests() {
    if (output != nullptr) {
        std::lock_guard<std::mutex> hold(output->lock);
        sound::rest(output->plan);
        ++output->changes;
    }
}

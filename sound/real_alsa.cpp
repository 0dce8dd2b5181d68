// The real sound: the generator's samples played through ALSA on a thread of
// its own. The program's thread only announces what the light will do; this
// thread reads that schedule and plays each sample at the moment it belongs
// to, using the output's delay to know when a sample written now is heard.
#include "real_alsa.h"

#include "generator.h"
#include "retime.h"
#include "schedule.h"
#include "text.h"

#include <alsa/asoundlib.h>

#include <algorithm>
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

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void sleep_until(long double ns) {
    const auto whole = static_cast<std::int64_t>(ns);
    timespec wake{static_cast<time_t>(whole / 1'000'000'000),
                  static_cast<long>(whole % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}

struct player_sound {
    std::mutex lock; // guards plan, changes and closing
    sound::schedule plan;
    std::uint64_t changes = 0; // announcements so far
    bool closing = false;      // the program is ending: fade out and stop
    bool finished = false;     // the thread has stopped playing
    std::condition_variable stopped;
    sound::generator gen;
    snd_pcm_t* pcm = nullptr;
    std::thread thread;
};

player_sound* output = nullptr; // while sound plays

constexpr std::size_t RUNS_RESERVED = 8192;

void note(const char* what, int error) {
    write_error(std::string("pulsarion: ") + what + " (" + snd_strerror(error) +
                "); the run goes on without sound.\n");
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
        const bool done = closing && out.gen.presence == 0;
        for (snd_pcm_uframes_t sent = 0; sent < CHUNK_FRAMES;) {
            snd_pcm_sframes_t written = snd_pcm_writei(
                out.pcm, samples.data() + sent * sound::CHANNELS, CHUNK_FRAMES - sent);
            if (written >= 0) {
                sent += static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            // An underrun or a suspend: start again, timed afresh; the rest
            // of this chunk is dropped.
            int error = snd_pcm_recover(out.pcm, static_cast<int>(written), 1);
            if (error < 0) {
                note("the audio device failed", error);
                return;
            }
            timed = false;
            break;
        }
        if (done) {
            snd_pcm_drain(out.pcm);
            return;
        }
    }
}

void play(player_sound& out) {
    play_until_done(out);
    std::lock_guard<std::mutex> hold(out.lock);
    out.finished = true;
    out.stopped.notify_all();
}

// At exit: the light rests, the sound fades out, the device is closed. A
// device that hangs does not keep the program from ending: after a second
// it is left to the end of the process.
void stop_sound() {
    if (output == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> hold(output->lock);
    sound::rest(output->plan);
    ++output->changes;
    output->closing = true;
    if (!output->stopped.wait_for(hold, std::chrono::seconds(1), [] { return output->finished; })) {
        output->thread.detach();
        return;
    }
    hold.unlock();
    output->thread.join();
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
    static player_sound the_output;
    // Room for the runs of the longest sessions, so that the flashing thread's
    // announcements seldom grow the plan.
    the_output.plan.runs.reserve(RUNS_RESERVED);
    the_output.gen = sound::make_generator(settings);
    the_output.pcm = pcm;
    output = &the_output;
    // The program's signals (the terminal's, Ctrl-C) are handled on its own
    // thread, never on this one.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    the_output.thread = std::thread(play, std::ref(the_output));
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
    }
}

void alsa_run_cut(std::uint32_t cycles_done) {
    if (output != nullptr) {
        std::lock_guard<std::mutex> hold(output->lock);
        sound::cut_last_run(output->plan, cycles_done);
        ++output->changes;
    }
}

void alsa_rests() {
    if (output != nullptr) {
        std::lock_guard<std::mutex> hold(output->lock);
        sound::rest(output->plan);
        ++output->changes;
    }
}

// A stand-in for libasound's device calls, preloaded by the tests of the real
// player in front of the real library: snd_pcm_writei, snd_pcm_drain and
// snd_pcm_prepare pass on to the library, and each call is logged as it
// happens ("NS writei", NS the monotonic clock's nanoseconds) to the file
// FAKE_ASOUND_LOG. After FAKE_ASOUND_WRITES writes (0 when unset) every
// write gives what FAKE_ASOUND_FAIL says: an error number (32 for EPIPE,
// returned as -32), or "hang": the write never returns.
#include "stand_in_log.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

void log_call(const char* what) {
    static const int fd = open_stand_in_log("FAKE_ASOUND_LOG");
    if (fd < 0) {
        return;
    }
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld %s\n",
                                static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec, what);
    write_log_line(fd, line, static_cast<std::size_t>(n));
}

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : 0;
}

} // namespace

extern "C" {

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
    using writei = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
    static const writei pass_on = real<writei>("snd_pcm_writei");
    static std::atomic<long> calls{0};
    static const long good = setting("FAKE_ASOUND_WRITES");
    const char* fail = std::getenv("FAKE_ASOUND_FAIL");
    if (fail == nullptr || calls.fetch_add(1) < good) {
        log_call("writei");
        return pass_on(pcm, buffer, size);
    }
    if (std::strcmp(fail, "hang") == 0) {
        log_call("writei hangs");
        for (;;) {
            pause();
        }
    }
    log_call("writei fails");
    return -std::atol(fail);
}

int snd_pcm_drain(snd_pcm_t* pcm) {
    using drain = int (*)(snd_pcm_t*);
    static const drain pass_on = real<drain>("snd_pcm_drain");
    log_call("drain");
    return pass_on(pcm);
}

int snd_pcm_prepare(snd_pcm_t* pcm) {
    using prepare = int (*)(snd_pcm_t*);
    static const prepare pass_on = real<prepare>("snd_pcm_prepare");
    log_call("prepare");
    return pass_on(pcm);
}

} // extern "C"

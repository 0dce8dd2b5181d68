// The request that keeps the processors awake is held only while the light
// flashes under real-time scheduling, once, and ends when they may rest.
#include "platform.h"
#include "real.h"
#include "timing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* REQUEST = "/dev/cpu_dma_latency";

// How many of this process's descriptors are the request.
int requests_held() {
    int held = 0;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == REQUEST) {
            ++held;
        }
    }
    return held;
}

TEST(awake, HeldWhileFlashingUnderRealTimeSchedulingAlone) {
    lower_priority(); // the normal scheduling as it comes
    keep_processors_awake();
    EXPECT_EQ(requests_held(), 0);
    let_processors_rest();

    raise_priority();
    if (!timing_in_effect().realtime || access(REQUEST, W_OK) != 0) {
        normal_priority();
        GTEST_SKIP() << "real-time scheduling and " << REQUEST << " are not this user's";
    }
    keep_processors_awake();
    keep_processors_awake(); // a second run's start asks nothing more
    EXPECT_EQ(requests_held(), 1);
    let_processors_rest();
    EXPECT_EQ(requests_held(), 0);
    let_processors_rest();
    EXPECT_EQ(requests_held(), 0);
    normal_priority();
}

// After the program waited for the user, the first wait asks again, within
// its own time, so that the light's next run need not.
TEST(awake, AWaitAsksAgainAfterTheUser) {
    raise_priority();
    if (!timing_in_effect().realtime || access(REQUEST, W_OK) != 0) {
        normal_priority();
        GTEST_SKIP() << "real-time scheduling and " << REQUEST << " are not this user's";
    }
    let_processors_rest(); // as read_line does
    EXPECT_EQ(requests_held(), 0);
    sleep_us(2'000);
    EXPECT_EQ(requests_held(), 1);
    sleep_until_us(monotonic_us() + 2'000);
    EXPECT_EQ(requests_held(), 1);
    let_processors_rest();
    normal_priority();
}

} // namespace

// The ring from the flashing thread to the record's: in order, never
// blocking, refusing what does not fit.
#include "ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using delivery::ring;

TEST(Ring, GivesBackInOrderAndRefusesWhenFull) {
    ring<int> r(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(r.push(i));
    }
    EXPECT_FALSE(r.push(4));
    int out[3];
    EXPECT_EQ(r.pop(out), 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 2);
    // Room for three again, around the end of the storage.
    for (int i = 5; i < 8; ++i) {
        EXPECT_TRUE(r.push(i));
    }
    EXPECT_FALSE(r.push(8));
    int rest[8];
    ASSERT_EQ(r.pop(rest), 4u);
    EXPECT_EQ(rest[0], 3);
    EXPECT_EQ(rest[1], 5);
    EXPECT_EQ(rest[3], 7);
    EXPECT_EQ(r.pop(rest), 0u);
}

TEST(Ring, KeepsRoomForWhatMustNotBeRefused) {
    ring<int> r(4);
    EXPECT_TRUE(r.push(1, 2));
    EXPECT_TRUE(r.push(2, 2));
    EXPECT_FALSE(r.push(3, 2)); // the last two places are kept
    EXPECT_TRUE(r.push(3));
    EXPECT_TRUE(r.push(4));
    EXPECT_FALSE(r.push(5));
}

TEST(Ring, CarriesEveryItemFromOneThreadToAnother) {
    constexpr int COUNT = 1'000'000;
    ring<int> r(1024);
    std::thread producer([&r] {
        for (int i = 0; i < COUNT;) {
            if (r.push(i)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<int> batch(100);
    int expected = 0;
    bool in_order = true;
    while (expected < COUNT) {
        const std::size_t got = r.pop(batch);
        for (std::size_t i = 0; i < got; ++i) {
            in_order = in_order && batch[i] == expected;
            ++expected;
        }
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, COUNT);
}

} // namespace

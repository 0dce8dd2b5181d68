/*
 * Checks that a level sets or clears only the masked bits of a port's last remembered value,
 * without remembering the result itself.
 */
#include "register_values.h"

#include <gtest/gtest.h>

namespace {

TEST(RegisterValues, ALevelLightsItsBitsInTheRegisterAsLastWritten) {
    register_values known;
    EXPECT_EQ(with_level(known, 0x378, 0x02, 5), 0x02); // never written: dark
    remember(known, 0x378, 0x81);
    remember(known, 0x37A, 0x04);
    EXPECT_EQ(with_level(known, 0x378, 0x02, 1), 0x83);
    EXPECT_EQ(with_level(known, 0x378, 0x81, 0), 0x00);
    EXPECT_EQ(with_level(known, 0x378, 0x01, 0), 0x80);
    EXPECT_EQ(with_level(known, 0x37A, 0x01, 40'000), 0x05);
    remember(known, 0x378, 0x10);
    EXPECT_EQ(with_level(known, 0x378, 0x00, 9), 0x10);
    // Past its room a new register is not kept: it reads as dark.
    for (std::uint16_t port = 0x300; port < 0x300 + MAX_REGISTERS; ++port) {
        remember(known, port, 0xFF);
    }
    // 0x378 and 0x37A already take two places, so these expectations need room for exactly eight:
    // 0x305 is the last one kept, and 0x306 would give 0xFE if it were too.
    EXPECT_EQ(with_level(known, 0x305, 0x01, 0), 0xFE);
    EXPECT_EQ(with_level(known, 0x306, 0x01, 0), 0x00);
    EXPECT_EQ(with_level(known, 0x378, 0x01, 1), 0x11);
}

} // namespace

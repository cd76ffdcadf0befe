#pragma once

// Comparing files byte for byte without printing them: a users file of
// thousands of records, shown whole by EXPECT_EQ, buries the failure.

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tally::test {

// Success when actual and expected are the same bytes; else says how
// long each is, how many bytes differ, and where the first few differences
// are (offset, record of 400 bytes, and the two bytes).
inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "length " << actual.size() << ", expected " << expected.size();
    std::size_t differing = 0;
    const std::size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] == expected[i]) continue;
        if (++differing <= 8) {
            failure << "\n  byte " << i << " (record " << i / 400 << ", offset " << i % 400 << "): 0x" << std::hex
                    << static_cast<unsigned>(static_cast<unsigned char>(actual[i])) << ", expected 0x"
                    << static_cast<unsigned>(static_cast<unsigned char>(expected[i])) << std::dec;
        }
    }
    failure << "\n  " << differing << " of the first " << common << " bytes differ";
    return failure;
}

}  // namespace tally::test

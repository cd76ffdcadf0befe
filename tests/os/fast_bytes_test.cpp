// The many-bytes-at-once helpers (os/fast_bytes.h) against the plain
// loop, a byte at a time: every byte value at every position of the
// sixteen, or of the 16 to 48 bytes the console's pieces cover, among
// neighbours of each kind. The same test holds whichever form the build
// has (SSE2, NEON or the plain twins of TALLY_PORTABLE_BYTES), so that
// each is held to what the loop gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "os/fast_bytes.h"

namespace tally {
namespace {

using fast_bytes::Bytes16;

bool printable_byte(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

bool control_byte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Sixteen bytes of fill with byte at `at`.
std::array<char, 16> sixteen(char fill, std::size_t at, unsigned char byte) {
    std::array<char, 16> bytes{};
    bytes.fill(fill);
    bytes[at] = static_cast<char>(byte);
    return bytes;
}

// Neighbours of every kind: printable, blank, NUL, a control, DEL, a
// CP437 letter (0x80 up, negative as a signed char) and 0xFF.
constexpr std::array<unsigned char, 7> kFills{'A', ' ', 0x00, 0x1B, 0x7F, 0x80, 0xFF};

TEST(FastBytes, PrintableLanesAreTheBytesOfPrintableAsciiForEveryByteAtEveryPosition) {
    for (const unsigned char fill : kFills) {
        for (std::size_t at = 0; at < 16; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                const auto byte = static_cast<unsigned char>(value);
                const std::array<char, 16> bytes = sixteen(static_cast<char>(fill), at, byte);
                SCOPED_TRACE("fill " + std::to_string(fill) + ", byte " + std::to_string(value) + " at " +
                             std::to_string(at));
                const Bytes16 lanes = fast_bytes::printable_lanes(fast_bytes::load16(bytes.data()));
                bool every = true;
                for (std::size_t lane = 0; lane < 16; ++lane) {
                    const bool printable = printable_byte(static_cast<unsigned char>(bytes[lane]));
                    ASSERT_EQ(lanes[lane], printable ? -1 : 0) << "lane " << lane;
                    every = every && printable;
                }
                ASSERT_EQ(fast_bytes::every_lane(lanes), every);
            }
        }
    }
}

TEST(FastBytes, LoadAndStoreKeepEveryByteAtEveryPositionAndTouchNoOther) {
    for (std::size_t at = 0; at < 16; ++at) {
        for (unsigned value = 0; value < 256; ++value) {
            const std::array<char, 16> bytes = sixteen('A', at, static_cast<unsigned char>(value));
            // One byte of room either side, unaligned as a record's fields are.
            std::array<char, 19> out{};
            out.fill('#');
            fast_bytes::store16(out.data() + 1, fast_bytes::load16(bytes.data()));
            ASSERT_EQ(std::string(out.data() + 1, 16), std::string(bytes.data(), 16)) << value << " at " << at;
            ASSERT_EQ(out[0], '#');
            ASSERT_EQ(out[17], '#');
        }
    }
}

// A piece of every size the console's name fields and messages have: is it
// printable (as every byte of it is), and put elsewhere it is the same
// bytes, and nothing past them.
TEST(FastBytes, APieceIsPrintableAndPutAsItsBytesForEverySizeAndEveryByteAtEveryPosition) {
    for (std::size_t size = 16; size <= 48; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                std::string text(size, 'm');
                text[at] = static_cast<char>(value);
                const fast_bytes::Piece piece = fast_bytes::piece(text.data(), text.size());
                ASSERT_EQ(fast_bytes::printable(piece), printable_byte(static_cast<unsigned char>(value)))
                    << "size " << size << ", byte " << value << " at " << at;
                std::string out(size + 8, '#');
                fast_bytes::put(out.data(), piece);
                ASSERT_EQ(out, text + std::string(8, '#')) << "size " << size << ", byte " << value << " at " << at;
            }
        }
    }
}

// printable_length against the loop from the end: every printable byte at
// every position among blanks (the last one that is not blank tells the
// length), for every size of a name field.
TEST(FastBytes, PrintableLengthEndsAtTheLastByteThatIsNotBlankForEveryByteAtEveryPosition) {
    for (std::size_t size = 16; size <= 48; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (unsigned char byte = 0x20; byte < 0x7F; ++byte) {
                for (const char before : {' ', 'x'}) {
                    std::string text(size, ' ');
                    for (std::size_t i = 0; i < at; ++i) text[i] = before;
                    text[at] = static_cast<char>(byte);
                    std::size_t expected = size;
                    while (expected > 0 && text[expected - 1] == ' ') --expected;
                    ASSERT_EQ(fast_bytes::printable_length(text.data(), text.size()), expected)
                        << "size " << size << ", byte " << int{byte} << " at " << at << " after '" << before << "'";
                }
            }
        }
    }
}

TEST(FastBytes, BlanksCoverExactlyTheSixteenToSixtyFourBytes) {
    for (std::size_t size = 16; size <= 64; ++size) {
        std::string out(64 + 2, 'x');
        fast_bytes::blank_16_to_64(out.data() + 1, size);
        EXPECT_EQ(out, "x" + std::string(size, ' ') + std::string(64 + 1 - size, 'x')) << "size " << size;
    }
}

TEST(FastBytes, ReportNameNulBitsAreTheNulBytesForEveryByteAtEveryPosition) {
    for (const unsigned char fill : kFills) {
        for (std::size_t at = 0; at < 16; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                const std::array<char, 16> bytes = sixteen(static_cast<char>(fill), at, static_cast<unsigned char>(value));
                std::uint32_t expected = 0;
                for (std::size_t i = 0; i < 16; ++i) expected |= std::uint32_t{bytes[i] == 0} << i;
                ASSERT_EQ(fast_bytes::report_name::nul_bits(fast_bytes::load16(bytes.data())), expected)
                    << "fill " << int{fill} << ", byte " << value << " at " << at;
            }
        }
    }
}

TEST(FastBytes, ReportNameControlsAreDotsAndEveryOtherByteItselfForEveryByteAtEveryPosition) {
    for (const unsigned char fill : kFills) {
        for (std::size_t at = 0; at < 16; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                const std::array<char, 16> bytes = sixteen(static_cast<char>(fill), at, static_cast<unsigned char>(value));
                std::array<char, 16> expected = bytes;
                for (char& byte : expected)
                    if (control_byte(static_cast<unsigned char>(byte))) byte = '.';
                std::array<char, 16> out{};
                fast_bytes::store16(out.data(), fast_bytes::report_name::controls_as_dots(fast_bytes::load16(bytes.data())));
                ASSERT_EQ(std::string(out.data(), 16), std::string(expected.data(), 16))
                    << "fill " << int{fill} << ", byte " << value << " at " << at;
            }
        }
    }
}

// The word helpers are plain C++ on every machine; held here all the same,
// with the borrow from one byte into the next: every byte at every
// position of the eight, among neighbours at and about each limit.
TEST(FastBytes, WordsHaveAByteBelowAndNeedTheJournalsEscapeAsTheirBytesTell) {
    constexpr std::array<std::uint8_t, 5> kLimits{1, 0x20, 0x21, 0x7F, 0x80};
    constexpr std::array<unsigned char, 12> kWordFills{0x00, 0x01, 0x1F, 0x20, 0x21, 0x5B, 0x5C, 0x5D, 0x7E, 0x7F, 0x80, 0xFF};
    for (const unsigned char fill : kWordFills) {
        for (std::size_t at = 0; at < 8; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                std::array<char, 8> bytes{};
                bytes.fill(static_cast<char>(fill));
                bytes[at] = static_cast<char>(value);
                const std::uint64_t word = fast_bytes::word_at(bytes.data());
                SCOPED_TRACE("fill " + std::to_string(fill) + ", byte " + std::to_string(value) + " at " +
                             std::to_string(at));
                for (const std::uint8_t limit : kLimits) {
                    bool below = false;
                    for (const char byte : bytes) below = below || static_cast<unsigned char>(byte) < limit;
                    ASSERT_EQ(fast_bytes::has_byte_below(word, limit), below) << "limit " << int{limit};
                }
                bool escape = false;
                for (const char byte : bytes) escape = escape || control_byte(static_cast<unsigned char>(byte)) || byte == '\\';
                ASSERT_EQ(fast_bytes::needs_journal_escape(word), escape);
            }
        }
    }
}

// What the build holds, in the test's output: which form was held above.
TEST(FastBytes, TheBuildSaysWhichFormItHolds) {
#if defined(TALLY_PORTABLE_BYTES)
    EXPECT_EQ(TALLY_FAST_BYTES_VECTORS, 0);
    EXPECT_EQ(TALLY_FAST_BYTES_SSE2, 0);
#elif defined(__SSE2__)
    EXPECT_EQ(TALLY_FAST_BYTES_SSE2, 1);
#endif
    std::cout << "fast_bytes: " << (TALLY_FAST_BYTES_SSE2 ? "SSE2" : TALLY_FAST_BYTES_VECTORS ? "vectors" : "plain")
              << " form\n";
}

}  // namespace
}  // namespace tally

/*
 * Checks the conversions between 8-byte MBF doubles and integers or C++ doubles, then the reading
 * and writing of a user record's fields. The conversion tests start from hand-written bytes or
 * from a second, slower decoding, so an error in the production code is not repeated in the
 * expected value. Encoding is tested separately from decoding before the round trip joins the two,
 * because errors that cancel out would pass a round trip alone. The record tests first use the
 * production offset constants and then compare with a golden record whose positions are written
 * out as numbers. The tests share no state: each builds its own values and records.
 */
#include "users/user_record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/golden.h"
#include "users/mbf.h"

namespace tally {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

// The tables below list bytes in storage order: byte 0 is the least significant fraction byte,
// byte 6 holds the sign in its top bit above seven fraction bits, and byte 7 is the exponent.
MbfDouble mbf(const Bytes& bytes) {
    MbfDouble value;
    value.bytes = bytes;
    return value;
}

// The exact value of an MBF double, read the slow way: a long double has
// the 64-bit significand that holds all 55 fraction bits.
long double exact_value(const MbfDouble& value) {
    // Exponent byte 0 means zero whatever the other bytes hold, so it must be caught before the
    // implicit leading 1 is added.
    if (value.bytes[7] == 0) return 0;
    // The mask drops the sign bit. Seven bits here and 48 from the six lower bytes make the 55
    // fraction bits.
    long double fraction = value.bytes[6] & 0x7F;
    for (int i = 5; i >= 0; --i) fraction = fraction * 256 + value.bytes[static_cast<std::size_t>(i)];
    // The fraction is scaled below 1, the implicit 1 is added, and the exponent is taken relative
    // to 129. For 2.5, byte 6 is 0x20, so the fraction is 32/128 = 0.25; byte 7 is 0x82 = 130, so
    // the result is 1.25 * 2^1.
    const long double magnitude = std::ldexp(1.0L + std::ldexp(fraction, -55), value.bytes[7] - 129);
    return (value.bytes[6] & 0x80) != 0 ? -magnitude : magnitude;
}

// These are the limits to which mbf_to_long clamps values too large for 32 bits.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct StoredValue {
    Bytes bytes;
    std::int32_t expected;
    // Printed when a row fails; it takes no part in the comparison.
    const char* meaning;
};

TEST(MbfToLong, StoredValuesConvertToTheirIntegerPart) {
    // The row for 1023.5 shows the layout: 0x8a is 138, so the power is 2^9, and 0x7f with 0xe0
    // gives ten leading one bits in the fraction. That is 1.1111111111 in binary times 512, or
    // 1023.5, and the half is dropped. Negative rows truncate toward zero, so -2.5 gives -2 and
    // not -3.
    const StoredValue cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, "0"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87, 0x00}, 0, "exponent byte 0"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x80}, 0, "0.75"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, 1, "1"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x81}, -1, "-1"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x82}, 2, "2.5"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x82}, -2, "-2.5"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x7f, 0x8a}, 1023, "1023.5"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x95}, 1048576, "1048576"},
        {{0x00, 0x00, 0x00, 0xa0, 0xa2, 0x79, 0x6b, 0x9b}, 123456789, "123456789"},
        {{0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x9f}, 2147483647, "2147483647"},
        // Bits below the binary point never round the result up.
        {{0x0a, 0xd7, 0xa3, 0x70, 0xfd, 0xff, 0x7f, 0x90}, 65535, "65535.99"},
        {{0x0a, 0xd7, 0xa3, 0x70, 0xfd, 0xff, 0xff, 0x90}, -65535, "-65535.99"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x9f}, 2147483647, "2^31 - 2^-24"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x9f}, -2147483647, "-(2^31 - 2^-24)"},
    };
    for (const StoredValue& c : cases) EXPECT_EQ(mbf_to_long(mbf(c.bytes)), c.expected) << c.meaning;
}

TEST(MbfToLong, MagnitudesBelowOneAreZeroWhateverTheOtherBytes) {
    // Byte 7 of these patterns is only a placeholder, overwritten in the loop below. The other
    // bytes cover both signs with empty, full and mixed fractions.
    const std::vector<Bytes> patterns = {
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00},
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00},
        {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00},
    };
    // Exponent 0 is the value 0; 1 to 0x80 are the magnitudes below 1.
    for (unsigned exponent = 0; exponent <= 0x80; ++exponent) {
        // Taken by value, since byte 7 is changed for each exponent and the patterns must stay as
        // they are.
        for (Bytes bytes : patterns) {
            bytes[7] = static_cast<std::uint8_t>(exponent);
            // The int{} makes the byte print as a number; a uint8_t would be streamed as a
            // character.
            EXPECT_EQ(mbf_to_long(mbf(bytes)), 0) << "exponent " << exponent << ", byte 6 " << int{bytes[6]};
        }
    }
}

TEST(MbfToLong, EveryExponentUpTo2To31GivesThePowerAndTheLargestValueBelowTheNext) {
    for (unsigned exponent = 0x81; exponent <= 0x9F; ++exponent) {
        // The position is the power of two itself: 0x81 gives 2^0 and 0x9F gives 2^30, the highest
        // whose whole range up to the next power fits in 32 signed bits.
        const unsigned position = exponent - 0x81;
        const auto power = static_cast<std::int32_t>(std::uint32_t{1} << position);
        // With position 3 this is 15, the integer part of the largest value below 16. At position
        // 30 the shift yields 2^31, which the 64-bit type holds until the 1 is subtracted.
        const auto all_ones = static_cast<std::int32_t>((std::uint64_t{1} << (position + 1)) - 1);
        const auto e = static_cast<std::uint8_t>(exponent);
        EXPECT_EQ(mbf_to_long(mbf({0, 0, 0, 0, 0, 0, 0x00, e})), power) << position;
        EXPECT_EQ(mbf_to_long(mbf({0, 0, 0, 0, 0, 0, 0x80, e})), -power) << position;
        // With all 55 fraction bits set the value lies just below the next power of two, so
        // rounding instead of truncating would give all_ones + 1.
        EXPECT_EQ(mbf_to_long(mbf({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, e})), all_ones) << position;
        EXPECT_EQ(mbf_to_long(mbf({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, e})), -all_ones) << position;
    }
}

TEST(MbfToLong, AgreesWithTheExactValueTruncatedOverManyStoredPatterns) {
    // A fixed start makes each run test the same patterns, so the pattern number in a failure
    // message is enough to reproduce it.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        // The unsigned product and sum wrap modulo 2^64, which is well defined.
        state = state * 6364136223846793005u + 1442695040888963407u;
        Bytes bytes;
        // Byte b takes bits 8b+3 to 8b+10 of the state, so the seven bytes use bits 3 to 58. The
        // exponent below is drawn from bits 59 to 63 and shares none of them.
        for (std::size_t b = 0; b < 7; ++b) bytes[b] = static_cast<std::uint8_t>(state >> (8 * b + 3));
        bytes[7] = static_cast<std::uint8_t>(0x81 + (state >> 59) % 31);  // 0x81 to 0x9F
        const MbfDouble value = mbf(bytes);
        // The exponents stop at 0x9F, so the magnitude stays below 2^31 and the cast is defined.
        // Saturation has its own test.
        const auto expected = static_cast<std::int32_t>(std::trunc(exact_value(value)));
        ASSERT_EQ(mbf_to_long(value), expected) << "exponent " << int{bytes[7]} << ", pattern " << i;
        // Bytes 0 to 2 lie below the binary point for every one of these.
        Bytes other = bytes;
        // Even at 0x9F the integer part uses only 30 of the 55 fraction bits, leaving 25 below the
        // point. Bytes 0 to 2 are the lowest 24 of those, so inverting them must not change the
        // result.
        other[0] = static_cast<std::uint8_t>(~other[0]);
        other[1] = static_cast<std::uint8_t>(~other[1]);
        other[2] = static_cast<std::uint8_t>(~other[2]);
        ASSERT_EQ(mbf_to_long(mbf(other)), expected) << "exponent " << int{bytes[7]} << ", pattern " << i;
    }
}

TEST(MbfToLong, MagnitudesOf2To31AndMoreSaturate) {
    // The limits are not symmetric: exponent 0xa0 with an empty fraction is 2^31, one more than
    // kMax, while its negative is exactly kMin. The row with 0x80 in byte 2 sets the bit worth
    // 2^(23 - 55 + 31) = 0.5.
    const StoredValue cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0}, kMax, "2^31"},
        {{0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x7f, 0xa0}, kMax, "2^32 - 1"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa1}, kMax, "2^32"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff}, kMax, "2^126"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff}, kMax, "largest"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xa0}, kMin, "-2^31, which fits exactly"},
        {{0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xa0}, kMin, "-2^31 - 0.5, truncated to -2^31"},
        {{0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xa0}, kMin, "-(2^32 - 1)"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xff}, kMin, "-2^126"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kMin, "most negative"},
    };
    for (const StoredValue& c : cases) EXPECT_EQ(mbf_to_long(mbf(c.bytes)), c.expected) << c.meaning;
}

TEST(MbfFromDouble, StoresTheBoardsBytesForExactValues) {
    struct Case {
        double value;
        Bytes bytes;
    };
    // Bytes are compared rather than values, because exponent byte 0 lets many patterns mean zero.
    // Both zeros must give eight zero bytes, so the sign of -0.0 is dropped. 0.75 is 1.5 * 2^-1:
    // exponent 128 = 0x80, and the fraction 0.5 sets 0x40 in byte 6.
    const Case cases[] = {
        {0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {-0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0.75, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x80}},
        {1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}},
        {-1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x81}},
        {2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x82}},
        {-2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x82}},
        {1023.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x7f, 0x8a}},
        {1048576.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x95}},
        {123456789.0, {0x00, 0x00, 0x00, 0xa0, 0xa2, 0x79, 0x6b, 0x9b}},
        {2147483647.0, {0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x9f}},
        {2147483648.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0}},
    };
    for (const Case& c : cases) EXPECT_EQ(mbf_from_double(c.value).bytes, c.bytes) << c.value;
}

TEST(MbfFromDouble, KeepsEveryBitOfIntegersBelow2To53AndOfFractions) {
    // A normal double has 52 fraction bits and MBF has 55, so within the exponent range nothing is
    // rounded. The range is checked at both ends: 2^-128 needs exponent byte 1 and 2^126 needs
    // 255.
    const double values[] = {1.0,
                             3.0,
                             255.0,
                             65535.0,
                             65535.99,
                             0.1,
                             1e-30,
                             3.0e9,
                             1e38,
                             9007199254740991.0,  // 2^53 - 1
                             -9007199254740991.0,
                             -123456789.125,
                             std::ldexp(1.0, -128),            // the smallest MBF magnitude
                             std::ldexp(2.0 - 0x1p-52, 126)};  // near the largest
    // Widening a double to long double is exact, so the two sides can be compared without a
    // tolerance.
    for (double value : values)
        EXPECT_EQ(exact_value(mbf_from_double(value)), static_cast<long double>(value)) << value;
}

TEST(MbfFromDouble, OutOfRangeValuesTakeTheNearestMbfValue) {
    // This is (2 - 2^-55) * 2^126. Finite values beyond it and infinity both end here.
    const Bytes largest = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff};
    const Bytes most_negative = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const Bytes zero{};
    const Bytes smallest = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(mbf_from_double(1e300).bytes, largest);
    // 2^127 is the first power of two out of range: it would need exponent byte 256.
    EXPECT_EQ(mbf_from_double(std::ldexp(1.0, 127)).bytes, largest);
    EXPECT_EQ(mbf_from_double(std::numeric_limits<double>::infinity()).bytes, largest);
    EXPECT_EQ(mbf_from_double(-std::numeric_limits<double>::infinity()).bytes, most_negative);
    // NaN has no MBF form and no nearest value; it is stored as zero.
    EXPECT_EQ(mbf_from_double(std::numeric_limits<double>::quiet_NaN()).bytes, zero);
    EXPECT_EQ(mbf_from_double(1e-300).bytes, zero);
    EXPECT_EQ(mbf_from_double(std::numeric_limits<double>::denorm_min()).bytes, zero);
    // 1.5 * 2^-129 is 0.75 of the smallest magnitude, 2^-128, so it is nearer to that than to zero
    // and must not be flushed.
    EXPECT_EQ(mbf_from_double(std::ldexp(1.5, -129)).bytes, smallest);
}

TEST(MbfRoundTrip, ConvertsBackToTheTruncatedValue) {
    // Each value truncates into the 32-bit range, even 2147483647.999 and -2147483647.5, so the
    // cast that forms the expected value is defined.
    const double values[] = {0,           1,          2,           3,          127,         128,
                             255,         256,        32767,       32768,      65535,       65536,
                             1000000,     16777215,   16777216,    16777217,   123456789,   1073741824,
                             2147483646,  2147483647, -1,          -2,         -65536,      -2147483647,
                             -2147483648, 0.5,        0.999999,    1.5,        2.75,        1023.5,
                             65535.99,    1e9 + 0.9,  2147483646.75, 2147483647.999, -0.75,  -2.5,
                             -65535.99,   -1e9 - 0.9, -2147483647.5};
    for (double value : values)
        EXPECT_EQ(mbf_to_long(mbf_from_double(value)), static_cast<std::int32_t>(std::trunc(value))) << value;
    // These lie outside the 32-bit range, where a cast of the double would be undefined, so the
    // expected limits are written out.
    EXPECT_EQ(mbf_to_long(mbf_from_double(2147483648.0)), kMax);
    EXPECT_EQ(mbf_to_long(mbf_from_double(5e9)), kMax);
    EXPECT_EQ(mbf_to_long(mbf_from_double(-5e9)), kMin);
}

UserRecord record_with_name(const std::string& name_bytes) {
    UserRecord record;
    // The filler is not NUL, so a name read past the end of its field would show '#' characters
    // instead of ending by chance.
    record.bytes.fill('#');
    for (std::size_t i = 0; i < name_bytes.size(); ++i)
        record.bytes[kNameOffset + i] = static_cast<std::uint8_t>(name_bytes[i]);
    return record;
}

TEST(UserRecordName, EndsAtTheFieldOrAtItsFirstNul) {
    struct Case {
        std::string field;
        std::string shown;
    };
    // Fields with a NUL inside are built with an explicit length, since a plain literal would be
    // cut at its first NUL. Trailing blanks are part of the expected name: name() does not trim
    // them.
    const Case cases[] = {
        {"JOHN Q PUBLIC            ", "JOHN Q PUBLIC            "},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},  // no NUL: all 25, not byte 25
        {std::string("MARY\0SMITH               ", 25), "MARY"},
        {std::string("ABCDEFGHIJKLMNOPQRSTUVWX\0", 25), "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {std::string(25, '\0'), ""},
        {"\x8e\x99\x9a CP437 bytes kept     ", "\x8e\x99\x9a CP437 bytes kept     "},
    };
    for (const Case& c : cases) {
        // Guards against a miscounted literal: a short field would leave filler in the name and
        // fail for the wrong reason.
        ASSERT_EQ(c.field.size(), kNameSize);
        EXPECT_EQ(record_with_name(c.field).name(), c.shown);
    }
}

TEST(UserRecordFields, ReadLittleEndianNumbersAtTheirOffsets) {
    UserRecord record;
    // Neighbouring bytes differ by 7 modulo 256, so a read that is off by a byte or two gives a
    // different value.
    for (std::size_t i = 0; i < kRecordSize; ++i) record.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // With the top bit set, a level read as a signed byte would come out as -2.
    record.bytes[kSecurityLevelOffset] = 0xFE;
    // The low byte comes first: 0x34, 0x12 is 0x1234, and the wrong order would give 0x3412.
    record.bytes[kUploadsOffset] = 0x34;
    record.bytes[kUploadsOffset + 1] = 0x12;
    record.bytes[kDownloadsOffset] = 0xFF;
    record.bytes[kDownloadsOffset + 1] = 0xFF;
    EXPECT_EQ(record.security_level(), 0xFE);
    EXPECT_EQ(record.uploads(), 0x1234);
    EXPECT_EQ(record.downloads(), 65535);  // never sign-extended

    // The filler is no meaningful number, so the two totals are compared as raw bytes, without a
    // conversion.
    Bytes down, up;
    for (std::size_t i = 0; i < 8; ++i) {
        down[i] = record.bytes[kBytesDownloadedOffset + i];
        up[i] = record.bytes[kBytesUploadedOffset + i];
    }
    EXPECT_EQ(record.total_bytes_downloaded().bytes, down);
    EXPECT_EQ(record.total_bytes_uploaded().bytes, up);
}

TEST(UserRecordFields, ReadWhatTheBoardStoredForACaller) {
    // The builder takes bytes uploaded before bytes downloaded, the reverse of their order in the
    // record. 65000 lies above the signed 16-bit limit, and the half in 7654321.5 must be dropped
    // on reading.
    test::Caller caller{"SUSAN KELLY", 20, 40, 65000, 1234567.0, 7654321.5};
    const UserRecord record = test::make_record(caller, 7);
    EXPECT_EQ(record.name(), "SUSAN KELLY              ");
    EXPECT_EQ(record.security_level(), 20);
    EXPECT_EQ(record.uploads(), 40);
    EXPECT_EQ(record.downloads(), 65000);
    EXPECT_EQ(mbf_to_long(record.total_bytes_uploaded()), 1234567);
    EXPECT_EQ(mbf_to_long(record.total_bytes_downloaded()), 7654321);
}

TEST(UserRecordFields, SettingTheLevelChangesThatByteOnly) {
    const UserRecord original = test::make_record({"GARY PETERSON", 20, 2, 30, 150000, 4500000}, 3);
    UserRecord record = original;
    record.set_security_level(5);
    EXPECT_EQ(record.security_level(), 5);
    // Comparing with a copy taken before the change catches a write that spills into a
    // neighbouring byte.
    for (std::size_t i = 0; i < kRecordSize; ++i) {
        if (i == kSecurityLevelOffset) continue;
        ASSERT_EQ(record.bytes[i], original.bytes[i]) << "byte " << i;
    }
}

// ----------------------------------------------------------------------
// The layout itself, against literal bytes at literal offsets: a swap of
// two fields' offsets in the production constants would make every
// decision from the wrong fields, and the record builders of the tests
// use those constants too.

UserRecord record_of(const std::string& bytes) {
    UserRecord record;
    // EXPECT_EQ is used because ASSERT_EQ returns without a value and so cannot stand in a
    // function that returns a record.
    EXPECT_EQ(bytes.size(), record.bytes.size());
    std::copy_n(bytes.begin(), record.bytes.size(), record.bytes.begin());
    return record;
}

TEST(GoldenRecord, EachAccessorReadsItsOwnField) {
    // The two counts differ, and so do the two byte totals, so an accessor reading its partner's
    // field fails here.
    const UserRecord record = record_of(test::golden_record());
    EXPECT_EQ(record.name(), "SAMPLE CALLER            ");
    EXPECT_EQ(record.security_level(), 20);
    EXPECT_EQ(record.uploads(), 10);
    EXPECT_EQ(record.downloads(), 45);
    EXPECT_EQ(mbf_to_long(record.total_bytes_downloaded()), 5242880);
    EXPECT_EQ(mbf_to_long(record.total_bytes_uploaded()), 1048576);
}

// The view reads the same fields where the record lies, at any address
// (the read buffer holds records at every offset), and a record turns
// into a view of its own bytes.
TEST(GoldenRecord, AViewReadsEachFieldInPlace) {
    const std::string golden = test::golden_record();
    // Three bytes in front put the record at an odd offset within the buffer, and the 0xFF bytes
    // around it would spoil a field read from outside the record.
    std::string buffer = std::string(3, '\xFF') + golden + std::string(5, '\xFF');
    // The view points into buffer, which must outlive it and must not be reallocated while it is
    // in use.
    const UserView view(reinterpret_cast<const std::uint8_t*>(buffer.data()) + 3);
    EXPECT_EQ(view.name(), "SAMPLE CALLER            ");
    EXPECT_EQ(view.security_level(), 20);
    EXPECT_EQ(view.uploads(), 10);
    EXPECT_EQ(view.downloads(), 45);
    EXPECT_EQ(mbf_to_long(view.total_bytes_downloaded()), 5242880);
    EXPECT_EQ(mbf_to_long(view.total_bytes_uploaded()), 1048576);

    const UserRecord record = record_of(golden);
    const UserView of_record = record;
    // Equal addresses prove that the conversion refers to the record's own bytes and makes no
    // copy.
    EXPECT_EQ(of_record.data(), record.bytes.data());
    // Index 6 of the name is the blank after SAMPLE. Overwriting one character does not move the
    // string's storage, so the view stays valid.
    buffer[3 + kNameOffset + 6] = '\0';
    EXPECT_EQ(view.name(), "SAMPLE") << "seen in place, not copied";
}

TEST(GoldenRecord, TheLevelIsByte107) {
    UserRecord record = record_of(test::golden_record());
    record.set_security_level(0x0A);
    // The whole record is compared, so the test fails if the level goes to another byte or if a
    // second byte changes.
    std::string expected = test::golden_record();
    expected[107] = '\x0A';
    EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), expected);
}

// The tests' own record builder puts each field where the board has it.
TEST(GoldenRecord, TheTestsRecordBuilderLaysItOut) {
    const UserRecord built = test::make_record({"SAMPLE CALLER", 20, 10, 45, 1048576, 5242880});
    const std::string golden = test::golden_record();
    struct Field {
        const char* name;
        std::size_t offset, size;
    };
    // Offsets and sizes are written as numbers: taken from the production constants, they would
    // move along with a mistake there. Only the listed fields are compared, so the builder may
    // fill the bytes between them differently.
    for (const Field& field : {Field{"name", 0, 25}, Field{"level", 107, 1}, Field{"uploads", 111, 2},
                               Field{"downloads", 113, 2}, Field{"bytes downloaded", 208, 8},
                               Field{"bytes uploaded", 216, 8}}) {
        // Raw slices are compared, which checks the builder's padding, byte order and MBF encoding
        // as well as the positions.
        EXPECT_EQ(std::string(built.bytes.begin() + static_cast<std::ptrdiff_t>(field.offset),
                              built.bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size)),
                  golden.substr(field.offset, field.size))
            << field.name;
    }
}

}  // namespace
}  // namespace tally

// The report's caller lines and ratio texts against a reference kept
// here: a formatter written the plain way (strings, 64-bit arithmetic, one
// field after the other), so that whatever the real one does to be fast,
// it must give the same bytes over many generated records, their extreme
// values, every name byte and codes of many lengths.

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/report_text.h"
#include "report/report_file.h"
#include "support/fixtures.h"
#include "users/mbf.h"

namespace tally {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// ----------------------------------------------------------------------
// The reference

// The integer part of an MBF double, truncated, saturated at 2^31.
std::int64_t reference_mbf(const std::uint8_t* bytes) {
    // MBF keeps its exponent in the last byte, biased so that 129 stands for 2^0; the top bit of
    // byte 6 is the sign and the other 55 bits are the fraction, lowest byte first.
    const int exponent = bytes[7];
    const bool negative = (bytes[6] & 0x80) != 0;
    // Exponent 0 is MBF's zero whatever the other bytes hold, and 1 to 128 are magnitudes below 1,
    // which truncate to 0.
    if (exponent == 0 || exponent - 129 < 0) return 0;
    const int power = exponent - 129;
    // From 2^31 up the magnitude no longer fits a positive int32. Exactly -2^31 also lands here
    // and still gets its true value, kMin.
    if (power >= 31) return negative ? kMin : kMax;
    // The leading 1 of the mantissa is not stored, since its place holds the sign, so it is put
    // back as bit 55.
    std::uint64_t mantissa = std::uint64_t{1} << 55;
    mantissa |= std::uint64_t{bytes[6] & 0x7Fu} << 48;
    for (int i = 0; i < 6; ++i) mantissa |= std::uint64_t{bytes[i]} << (8 * i);
    // Shifting drops the fraction before the sign is applied, so negative values round toward
    // zero: -7.5 gives -7. For 1024 the exponent is 139, the power 10, and 2^55 >> 45 is 1024.
    const auto magnitude = static_cast<std::int64_t>(mantissa >> (55 - power));
    return negative ? -magnitude : magnitude;
}

// "[-]W.T": the tenths from floor(10 |n| / |m|), "N.0" when m is 0.
std::string reference_quotient(std::int64_t n, std::int64_t m) {
    // A zero n never gets a sign, but a small negative quotient keeps it: -1 / 100 gives "-0.0".
    // With m at 0 the sign is that of n.
    const bool negative = n != 0 && (n < 0) != (m < 0);
    // Negating kMin, and ten times its magnitude, would overflow 32 bits; in 64 bits both are
    // exact.
    const std::int64_t an = n < 0 ? -n : n;
    const std::int64_t am = m < 0 ? -m : m;
    const std::int64_t tenths = am == 0 ? an * 10 : an * 10 / am;
    return (negative ? "-" : "") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The larger side is divided by the smaller and the 1 goes to the smaller: 1 and 3 give "3.0:1",
// 10 and 4 give "1:2.5", 0 and 0 give "1:1". The comparison is signed, so -4 and 2 give "-0.5:1".
std::string reference_ratio(std::int64_t up, std::int64_t down) {
    if (up < down) return reference_quotient(down, up) + ":1";
    if (up == down) return "1:1";
    return "1:" + reference_quotient(up, down);
}

// Text wider than the column is kept whole, so it lengthens the line instead of losing digits.
std::string right_aligned(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Unlike right_aligned this cuts, so the column width is exact: 65535 uploads to 0 downloads make
// "1:65535.0", of which six characters, "1:6553", remain.
std::string fitted(const std::string& text, std::size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text.substr(0, width);
}

std::string reference_line(const RunConfig& config, const std::uint8_t* record) {
    auto c = [&config](int n) { return colour_code(config, n); };
    std::string name;
    // The name ends at its first NUL or after 25 bytes. Control bytes and 0x7F become dots, while
    // bytes from 0x80 up pass through unchanged.
    for (std::size_t i = 0; i < 25 && record[i] != 0; ++i)
        name += record[i] < 0x20 || record[i] == 0x7F ? '.' : static_cast<char>(record[i]);
    // Both counts are little-endian 16-bit values; the upload total lies after the download total
    // in the record, at 216 against 208.
    const unsigned uploads = record[111] | record[112] << 8;
    const unsigned downloads = record[113] | record[114] << 8;
    const std::int64_t uploaded = reference_mbf(record + 216);
    const std::int64_t downloaded = reference_mbf(record + 208);
    // The kilobyte columns divide toward zero, so -1023 bytes show as 0, while the last ratio is
    // taken from the full byte totals. The upload column is 7 wide but can need 8 characters, at
    // -1000000 and below; it is the one column that can stretch the line.
    return c(7) + right_aligned(name, 25) + " " + c(8) + right_aligned(std::to_string(uploads), 5) + "  " + c(9) +
           right_aligned(std::to_string(downloads), 5) + "  " + c(10) + fitted(reference_ratio(uploads, downloads), 6) +
           c(11) + "  " + right_aligned(std::to_string(uploaded / 1024), 7) + " " + c(12) + " " +
           right_aligned(std::to_string(downloaded / 1024), 8) + " " + c(13) + " " +
           fitted(reference_ratio(uploaded, downloaded), 12) + "\r\n";
}

// ----------------------------------------------------------------------
// Generated records

struct Generator {
    // The fixed seed makes a failing record index repeatable. Adding, removing or reordering a
    // draw changes all records after it.
    std::mt19937 random{20261222};

    std::uint32_t next() { return static_cast<std::uint32_t>(random()); }
    bool one_in(std::uint32_t n) { return next() % n == 0; }

    // Mixes width and sign-bit edges, small counts that often meet as equal or zero, mid-sized
    // counts and the full 16-bit range.
    std::uint16_t count() {
        static constexpr std::uint16_t kEdges[] = {0, 1, 2, 3, 9, 10, 99, 100, 9999, 10000, 32767, 32768, 65534, 65535};
        switch (next() % 4) {
        case 0: return kEdges[next() % std::size(kEdges)];
        case 1: return static_cast<std::uint16_t>(next() % 20);
        case 2: return static_cast<std::uint16_t>(next() % 1000);
        default: return static_cast<std::uint16_t>(next());
        }
    }

    // MBF bytes of every kind: edges of the conversion (0, below 1, just
    // under and at 2^31, huge exponents, negative), totals a board holds,
    // and plain noise.
    std::array<std::uint8_t, 8> mbf() {
        // The values near -1024000000 sit where the upload column outgrows its width: -1023999999
        // / 1024 is -999999, seven characters, and -1024000000 / 1024 is -1000000, eight.
        static constexpr double kEdges[] = {0, 1, 1023, 1024, 1025, -1, -1023, -1024, -1025, 1048576, 2147483647.0,
                                            2147483648.0, -2147483648.0, -2147483649.0, 1023999999.0, -1023999999.0,
                                            -1024000000.0, -1024001024.0, 0.5, -0.5, 4e9, -7.5e12};
        std::array<std::uint8_t, 8> bytes{};
        switch (next() % 5) {
        case 0: {
            const MbfDouble edge = mbf_from_double(kEdges[next() % std::size(kEdges)]);
            for (std::size_t i = 0; i < 8; ++i) bytes[i] = edge.bytes[i];
            return bytes;
        }
        case 1: {
            // The product reaches 99999 * 29999 = 2999870001, so some of these totals pass 2^31
            // and saturate.
            const double total = static_cast<double>(next() % 100000) * static_cast<double>(next() % 30000);
            const MbfDouble mbf = mbf_from_double(one_in(20) ? -total : total);
            for (std::size_t i = 0; i < 8; ++i) bytes[i] = mbf.bytes[i];
            return bytes;
        }
        default:
            // Three kinds in five are noise. Three quarters of those get an exponent from 120 to
            // 167, which spans both the step from 0 to 1 at 129 and saturation at 160; the rest
            // keep any exponent byte.
            for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(next());
            // Exponents around where whole numbers begin and end.
            if (!one_in(4)) bytes[7] = static_cast<std::uint8_t>(0x78 + next() % 0x30);
            return bytes;
        }
    }

    UserRecord record() {
        UserRecord r;
        // Noise goes in first, so bytes the line does not use vary too; the fields that matter are
        // then written over it. Names not changed below stay raw noise.
        for (std::uint8_t& b : r.bytes) b = static_cast<std::uint8_t>(next());
        if (one_in(3)) {
            // A NUL somewhere in the name, or an ordinary short name.
            r.bytes[next() % 25] = 0;
        } else if (one_in(2)) {
            // A length of 25 fills the field and leaves no NUL, so the name must end by width
            // alone.
            const std::size_t length = next() % 26;
            for (std::size_t i = 0; i < 25; ++i)
                r.bytes[i] = i < length ? static_cast<std::uint8_t>('A' + next() % 26) : std::uint8_t{0};
        }
        auto put16 = [&r](std::size_t at, std::uint16_t v) {
            r.bytes[at] = static_cast<std::uint8_t>(v);
            r.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        const std::uint16_t uploads = count();
        put16(111, uploads);
        // One record in ten gets equal counts, and line by line the same is done for the byte
        // totals below, so the "1:1" text turns up among large values too.
        put16(113, one_in(10) ? uploads : count());
        const std::array<std::uint8_t, 8> up = mbf();
        const std::array<std::uint8_t, 8> down = one_in(10) ? up : mbf();
        std::memcpy(r.bytes.data() + 216, up.data(), 8);
        std::memcpy(r.bytes.data() + 208, down.data(), 8);
        return r;
    }
};

// Every name byte, in every place, alone and among others.
std::vector<UserRecord> every_name_byte() {
    std::vector<UserRecord> records;
    for (unsigned b = 0; b < 256; ++b) {
        UserRecord same;
        std::memset(same.bytes.data(), static_cast<int>(b), 25);
        records.push_back(same);
        UserRecord among;
        // Since 37 is odd, the 25 places hold different bytes, and as b runs through 256 values
        // each place sees every byte once.
        for (std::size_t i = 0; i < 25; ++i) among.bytes[i] = static_cast<std::uint8_t>(b + i * 37);
        records.push_back(among);
        UserRecord short_name;
        // With b at 0 the name is empty and the X after it must not show.
        short_name.bytes[0] = static_cast<std::uint8_t>(b);
        short_name.bytes[1] = 'X';
        records.push_back(short_name);
    }
    return records;
}

RunConfig config_with_codes(const std::vector<std::string>& codes) {
    RunConfig config;
    config.report_flag = 'Y';
    // Codes beyond kColourCodeCount are ignored, and slots without a code keep RunConfig's
    // default.
    for (std::size_t i = 0; i < codes.size() && i < kColourCodeCount; ++i) config.colour_codes[i] = codes[i];
    return config;
}

std::vector<RunConfig> code_sets() {
    std::vector<RunConfig> configs;
    configs.push_back(config_with_codes({}));
    configs.push_back(config_with_codes({"@X09", "@X0F", "@X0E", "@X0B", "@X0A", "@X0A", "@X0C", "@X07", "@X07", "@X0D"}));
    std::vector<std::string> odd;
    // Lengths step by 7 modulo 40, starting 0, 7, 14, so neighbouring codes differ in length and
    // one is empty.
    for (std::size_t i = 0; i < kColourCodeCount; ++i) odd.push_back(std::string((i * 7) % 40, static_cast<char>(0x1B + i)));
    // The explicit length is needed, because without it the string would end at the leading NUL.
    // The code holds a NUL, a printf conversion and a high byte, which must all come out as they
    // are.
    odd[3] = std::string("\0%s\xFF", 4);  // C7
    odd[4] = "";                          // C8
    configs.push_back(config_with_codes(odd));
    return configs;
}

constexpr int kGenerated = 30000;

// ----------------------------------------------------------------------

TEST(ReportLineReference, GeneratedRecordsGiveTheReferenceBytes) {
    for (const RunConfig& config : code_sets()) {
        // Made anew for each code set, so every set is tested with the same records.
        Generator generator;
        std::size_t longest = 0;
        for (int i = 0; i < kGenerated; ++i) {
            const UserRecord record = generator.record();
            // The text already in the string shows that the line is appended and not written over
            // it; its 4 characters are taken off again for the length.
            std::string line = "kept";
            append_report_line(line, config, record);
            ASSERT_EQ(line, "kept" + reference_line(config, record.bytes.data())) << "record " << i;
            longest = std::max(longest, line.size() - 4);
        }
        // Equality, not just an upper bound: the generator must produce at least one line of full
        // length. Fewer records or tamer totals in Generator can break this without any change to
        // the report.
        EXPECT_EQ(longest, longest_report_line(config)) << "some line is the longest a line can be";
    }
}

TEST(ReportLineReference, EveryNameByteGivesTheReferenceBytes) {
    for (const RunConfig& config : code_sets())
        for (const UserRecord& record : every_name_byte()) {
            std::string line;
            append_report_line(line, config, record);
            ASSERT_EQ(line, reference_line(config, record.bytes.data()))
                << "name byte " << unsigned{record.bytes[0]};
        }
}

// Through the report file: every line where the buffer happens to put it.
TEST(ReportLineReference, TheReportFileHoldsTheReferenceLines) {
    for (const RunConfig& config : code_sets()) {
        test::TempDir dir;
        const std::string path = dir.file("TALLY.RPT");
        Report report;
        std::string why;
        ASSERT_TRUE(report.open(config, path, {}, why) && report.start(why)) << why;
        Generator generator;
        // The header comes from report_header itself, so only its presence and place are tested
        // here; the lines are checked independently.
        std::string expected = report_header(config);
        for (int i = 0; i < kGenerated; ++i) {
            const UserRecord record = generator.record();
            report.write_line(record);
            expected += reference_line(config, record.bytes.data());
        }
        for (const UserRecord& record : every_name_byte()) {
            report.write_line(record);
            expected += reference_line(config, record.bytes.data());
        }
        // The file is read only after close, when buffered lines have been written out.
        ASSERT_TRUE(report.close()) << report.failure();
        ASSERT_EQ(test::read_file(path), expected);
    }
}

TEST(MbfReference, EveryExponentAndSignGivesTheReferenceInteger) {
    Generator generator;
    for (unsigned exponent = 0; exponent < 256; ++exponent)
        for (int i = 0; i < 200; ++i) {
            MbfDouble value;
            for (std::uint8_t& b : value.bytes) b = static_cast<std::uint8_t>(generator.next());
            if (i < 4) {
                // Fractions of all zeros and all ones, of both signs.
                const std::uint8_t fill = i % 2 == 0 ? 0x00 : 0xFF;
                // For i from 0 to 3 the fractions are zeros, ones, zeros, ones, the first two
                // positive and the last two negative. Byte 6 is set apart because it shares its
                // top bit with the sign.
                value.bytes.fill(fill);
                value.bytes[6] = static_cast<std::uint8_t>((fill & 0x7F) | (i < 2 ? 0x00 : 0x80));
            }
            // Set last, since both fills above also write the exponent byte.
            value.bytes[7] = static_cast<std::uint8_t>(exponent);
            ASSERT_EQ(mbf_to_long(value), reference_mbf(value.bytes.data())) << "exponent " << exponent;
        }
}

TEST(RatioTextReference, EdgesAndGeneratedPairsGiveTheReferenceTexts) {
    // 429496729 is the largest value whose tenfold still fits 32 unsigned bits (4294967290);
    // 429496730 times ten is past 2^32. The table also holds the 16-bit limit and both ends of
    // int32.
    const std::int32_t edges[] = {0,          1,          2,          3,           7,        9,         10,
                                  11,         99,         100,        1023,        1024,     65535,     65536,
                                  429496729,  429496730,  429496731,  1000000000,  kMax / 3, kMax - 1,  kMax,
                                  -1,         -2,         -3,         -10,         -1024,    -65536,    -429496730,
                                  kMin / 3,   kMin + 1,   kMin};
    // A failed ASSERT returns only from this lambda, so the loops below go on to the next pair.
    auto check = [](std::int32_t a, std::int32_t b) {
        RatioText out;
        std::size_t length = format_quotient(out, a, b);
        ASSERT_EQ(std::string(out.data(), length), reference_quotient(a, b)) << a << " / " << b;
        // The length excludes the closing NUL. As the buffer is reused, this also catches the tail
        // of a longer earlier text.
        ASSERT_EQ(out[length], '\0');
        length = format_byte_ratio(out, a, b);
        ASSERT_EQ(std::string(out.data(), length), reference_ratio(a, b)) << a << " : " << b;
        ASSERT_EQ(out[length], '\0');
        // Keeps the low 16 bits, so -1 becomes 65535 and 65536 becomes 0, and the same pairs serve
        // the count ratio.
        const auto ua = static_cast<std::uint16_t>(a);
        const auto ub = static_cast<std::uint16_t>(b);
        length = format_count_ratio(out, ua, ub);
        ASSERT_EQ(std::string(out.data(), length), reference_ratio(ua, ub)) << ua << " : " << ub;
        ASSERT_EQ(out[length], '\0');
    };
    for (std::int32_t a : edges)
        for (std::int32_t b : edges) check(a, b);
    Generator generator;
    for (int i = 0; i < 200000; ++i) {
        const auto a = static_cast<std::int32_t>(generator.next());
        // Shifting by 0 to 31 bits spreads b over all magnitudes, down to 0 and 1, so quotients
        // run from tiny to huge.
        const auto b = static_cast<std::int32_t>(generator.next() >> (generator.next() % 32));
        check(a, b);
        // The swapped order exercises the other shape of the ratio, "N:1" against "1:N".
        check(b, a);
    }
}

}  // namespace
}  // namespace tally

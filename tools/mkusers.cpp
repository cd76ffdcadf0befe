// mkusers: builds a PCBoard users file from a readable description, so that
// sample boards and test boards can be kept as text.
//
//   mkusers DESCRIPTION.txt OUTPUT
//
// The description holds one caller per line, six fields separated by '|':
//
//   name | security level | uploads | downloads | bytes uploaded | bytes downloaded
//
//   name              up to 25 bytes, written as given and padded with
//                     spaces to 25 bytes, as the board does
//   security level    0 to 255
//   uploads           number of files, 0 to 65535
//   downloads         number of files, 0 to 65535
//   bytes uploaded    a decimal number (a fraction, a sign or an exponent
//   bytes downloaded  are allowed), stored as an MBF double
//
// Blanks around a field are ignored. A '#' starts a comment that runs to
// the end of the line (so a name cannot hold '#' or '|'); blank lines are
// ignored; a CR before the line feed is dropped. Every byte of a record
// that no field names is 0. Records follow in the order of the lines.
//
// Exit status: 0 when OUTPUT has been written, 1 when the description
// cannot be read, holds a malformed line (named on standard error; nothing
// is written then) or OUTPUT cannot be written, 2 for a wrong command line.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "users/mbf.h"
#include "users/user_record.h"

namespace {

constexpr std::size_t kFieldCount = 6;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

template <typename Number>
bool parse_whole(std::string_view text, Number& number) {
    const char* end = text.data() + text.size();
    const std::from_chars_result parsed = std::from_chars(text.data(), end, number);
    return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == end;
}

bool parse_unsigned(std::string_view text, unsigned long maximum, unsigned long& number) {
    return parse_whole(text, number) && number <= maximum;
}

bool parse_bytes(std::string_view text, double& number) {
    return parse_whole(text, number) && std::isfinite(number);
}

void put_u16(tally::UserRecord& record, std::size_t offset, unsigned long value) {
    record.bytes[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    record.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_mbf(tally::UserRecord& record, std::size_t offset, double value) {
    const tally::MbfDouble mbf = tally::mbf_from_double(value);
    std::copy(mbf.bytes.begin(), mbf.bytes.end(), record.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Fills record from one description line; on failure says why in problem.
bool parse_caller(std::string_view line, tally::UserRecord& record, std::string& problem) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t bar = line.find('|');
        fields.push_back(trim(line.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    if (fields.size() != kFieldCount) {
        problem = "expected 6 fields separated by '|', found " + std::to_string(fields.size());
        return false;
    }
    const std::string_view name = fields[0];
    if (name.empty() || name.size() > tally::kNameSize) {
        problem = "the name must have 1 to 25 characters, not " + std::to_string(name.size());
        return false;
    }
    unsigned long level = 0, uploads = 0, downloads = 0;
    double bytes_uploaded = 0, bytes_downloaded = 0;
    if (!parse_unsigned(fields[1], std::numeric_limits<std::uint8_t>::max(), level)) {
        problem = "the security level must be a number from 0 to 255: '" + std::string(fields[1]) + "'";
        return false;
    }
    if (!parse_unsigned(fields[2], std::numeric_limits<std::uint16_t>::max(), uploads)) {
        problem = "uploads must be a number from 0 to 65535: '" + std::string(fields[2]) + "'";
        return false;
    }
    if (!parse_unsigned(fields[3], std::numeric_limits<std::uint16_t>::max(), downloads)) {
        problem = "downloads must be a number from 0 to 65535: '" + std::string(fields[3]) + "'";
        return false;
    }
    if (!parse_bytes(fields[4], bytes_uploaded)) {
        problem = "bytes uploaded must be a decimal number: '" + std::string(fields[4]) + "'";
        return false;
    }
    if (!parse_bytes(fields[5], bytes_downloaded)) {
        problem = "bytes downloaded must be a decimal number: '" + std::string(fields[5]) + "'";
        return false;
    }

    record = tally::UserRecord{};
    std::fill_n(record.bytes.begin() + tally::kNameOffset, tally::kNameSize, std::uint8_t{' '});
    std::copy(name.begin(), name.end(), record.bytes.begin() + tally::kNameOffset);
    record.set_security_level(static_cast<std::uint8_t>(level));
    put_u16(record, tally::kUploadsOffset, uploads);
    put_u16(record, tally::kDownloadsOffset, downloads);
    put_mbf(record, tally::kBytesUploadedOffset, bytes_uploaded);
    put_mbf(record, tally::kBytesDownloadedOffset, bytes_downloaded);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mkusers DESCRIPTION.txt OUTPUT\n", stderr);
        return 2;
    }
    const std::string description_path = argv[1];
    const std::string output_path = argv[2];

    std::ifstream description(description_path, std::ios::binary);
    if (!description) {
        std::fprintf(stderr, "mkusers: cannot read %s\n", description_path.c_str());
        return 1;
    }
    // Every line is checked before anything is written, so a mistake never
    // leaves a half-made users file behind.
    std::vector<tally::UserRecord> records;
    std::string line;
    for (unsigned long number = 1; std::getline(description, line); ++number) {
        std::string_view text = line;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        text = trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        tally::UserRecord record;
        std::string problem;
        if (!parse_caller(text, record, problem)) {
            std::fprintf(stderr, "mkusers: %s:%lu: %s\n", description_path.c_str(), number, problem.c_str());
            return 1;
        }
        records.push_back(record);
    }
    if (description.bad()) {
        std::fprintf(stderr, "mkusers: cannot read %s\n", description_path.c_str());
        return 1;
    }

    std::ofstream output(output_path, std::ios::binary | std::ios::trunc);
    for (const tally::UserRecord& record : records)
        output.write(reinterpret_cast<const char*>(record.bytes.data()),
                     static_cast<std::streamsize>(record.bytes.size()));
    output.close();
    if (!output) {
        std::fprintf(stderr, "mkusers: cannot write %s\n", output_path.c_str());
        return 1;
    }
    return 0;
}

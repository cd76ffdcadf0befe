// gen_board: writes a synthetic board for the benchmarks.
//
//   gen_board [--all-moved] N FOLDER
//
// FOLDER receives TALLY.CFG (report on, ten rules of kinds F, B and A, in
// cascades), PCBOARD.DAT (line 29 names the users file) and USERS with N
// callers. Paths inside the configurations are DOS paths with a drive
// letter (C:\PCBOARD.DAT, C:\USERS, C:\TALLY.RPT), so a board folder can
// be copied or moved and still finds its own files.
//
// The callers have a spread like a real board's: most sit at one of the
// rules' good or bad levels, some at a level no rule names (new callers,
// co-sysops, the sysop); upload counts are skewed towards few, download
// counts follow a ratio drawn per caller, and the byte totals are the file
// counts times a per-caller mean file size, stored as MBF doubles like the
// board's own. With --all-moved every caller stands at a rule's level with
// a ratio that moves them: a bad one at the good level, a good one at the
// bad level (and the rules after it may move them again).
//
// The numbers come from a generator of our own seeded with N (and the
// variant), not from the standard library's distributions, whose results
// differ between library implementations: the same N gives the same bytes
// everywhere.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "policy/ratio_judgement.h"
#include "users/mbf.h"
#include "users/user_record.h"

namespace {

using tally::RatioRule;
using tally::UserRecord;

// splitmix64: small, fast, and the same on every platform.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound).
    std::uint32_t below(std::uint32_t bound) {
        return static_cast<std::uint32_t>((next() >> 32) * bound >> 32);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Good level, bad level, kind, limit, minimum. Rules 1-3, 4-5 and 7-8 form
// cascades: the bad level of one is the good level of the next.
const std::array<RatioRule, 10> kRules = {{
    {60, 50, 'F', 5, 10},
    {50, 40, 'B', 4, 0},
    {40, 30, 'A', 3, 20},
    {110, 100, 'F', 10, 5},
    {100, 90, 'A', 8, 50},
    {25, 20, 'B', 3, 1000},
    {80, 70, 'F', 2, 0},
    {70, 65, 'A', 4, 10},
    {15, 12, 'F', 6, 20},
    {35, 31, 'B', 2, 0},
}};

// Levels that no rule names: new callers, locked-out ones, co-sysops, the sysop.
const std::array<std::uint8_t, 6> kOtherLevels = {0, 5, 10, 99, 120, 255};

const std::array<std::string_view, 24> kFirstNames = {
    "JOHN",  "MARY",   "DAVID", "LINDA",  "MIKE",  "SUSAN", "STEVE", "KAREN", "PAUL",   "LISA", "MARK",   "NANCY",
    "JAMES", "CAROL",  "KEVIN", "SANDRA", "BRIAN", "DONNA", "ERIC",  "JULIE", "GEORGE", "ANNE", "ROBERT", "HELEN"};
const std::array<std::string_view, 24> kLastNames = {
    "SMITH",  "JOHNSON", "WILLIAMS", "BROWN",   "JONES",  "MILLER", "DAVIS",  "GARCIA",
    "WILSON", "MOORE",   "TAYLOR",   "ANDERSON", "THOMAS", "JACKSON", "WHITE", "HARRIS",
    "MARTIN", "THOMPSON", "ROBINSON", "CLARK",  "LEWIS",  "WALKER", "HALL",   "YOUNG"};

constexpr std::int32_t kMaxBytes = 2000000000;  // below 2^31: what a 32-bit total holds

void put_u16(UserRecord& record, std::size_t offset, std::uint32_t value) {
    record.bytes[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    record.bytes[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
}

void put_mbf(UserRecord& record, std::size_t offset, double value) {
    const tally::MbfDouble mbf = tally::mbf_from_double(value);
    std::copy(mbf.bytes.begin(), mbf.bytes.end(), record.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

struct Totals {
    std::uint32_t uploads = 0, downloads = 0;
    std::int32_t bytes_up = 0, bytes_down = 0;
};

std::uint32_t clamp_count(double value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 65535.0));
}

std::int32_t clamp_bytes(double value) {
    return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(kMaxBytes)));
}

// A caller as a board would have one: few uploads for most, a ratio drawn
// between 1:5 and 20:1, files of 20 KB to 2 MB on average.
Totals realistic_totals(Random& random) {
    Totals t;
    const double u = random.unit();
    t.uploads = clamp_count(std::floor(u * u * u * 400.0));
    const double ratio = std::exp(std::log(0.2) + random.unit() * (std::log(20.0) - std::log(0.2)));
    t.downloads = clamp_count(std::floor((t.uploads + random.unit() * 3.0) * ratio));
    const double mean_size = std::exp(std::log(20000.0) + random.unit() * (std::log(2000000.0) - std::log(20000.0)));
    t.bytes_up = clamp_bytes(std::floor(t.uploads * mean_size * (0.5 + random.unit())));
    t.bytes_down = clamp_bytes(std::floor(t.downloads * mean_size * (0.5 + random.unit())));
    return t;
}

// Totals whose ratio is clearly bad under the rule (for kind A the file
// ratio and the byte ratio are both bad).
Totals bad_totals(Random& random, const RatioRule& rule) {
    Totals t;
    t.uploads = 1 + random.below(50);
    const std::uint32_t least = static_cast<std::uint32_t>(std::max<int>(rule.minimum, 0));
    t.downloads = std::min<std::uint32_t>(65535, std::max(t.uploads * static_cast<std::uint32_t>(rule.limit + 2), least + 1));
    const double mean_size = 20000.0 + random.below(200000);
    t.bytes_up = clamp_bytes(t.uploads * mean_size);
    t.bytes_down = clamp_bytes(std::max(t.bytes_up * (rule.limit + 2.0), rule.minimum + 1.0));
    return t;
}

// Totals whose ratio is clearly good: no more downloaded than uploaded.
Totals good_totals(Random& random) {
    Totals t;
    t.uploads = 10 + random.below(300);
    t.downloads = random.below(t.uploads);
    const double mean_size = 20000.0 + random.below(200000);
    t.bytes_up = clamp_bytes(t.uploads * mean_size);
    t.bytes_down = clamp_bytes(t.downloads * mean_size);
    return t;
}

// What the rule decides for these totals at the given level.
bool judged_bad(const RatioRule& rule, const Totals& t) {
    const auto up = static_cast<std::uint16_t>(t.uploads), down = static_cast<std::uint16_t>(t.downloads);
    const bool files = tally::files_ratio_is_bad(rule, up, down);
    const bool bytes = tally::bytes_ratio_is_bad(rule, t.bytes_up, t.bytes_down);
    switch (rule.kind) {
    case 'F': return files;
    case 'B': return bytes;
    default: return files || bytes;
    }
}

// How many times the run will move a caller: the rules in order, each
// seeing the level the ones before it left.
int moves_made(std::uint8_t level, const Totals& t) {
    int moves = 0;
    for (const RatioRule& rule : kRules) {
        if (level == rule.good_level && judged_bad(rule, t)) {
            level = rule.bad_level;
            ++moves;
        } else if (level == rule.bad_level && !judged_bad(rule, t)) {
            level = rule.good_level;
            ++moves;
        }
    }
    return moves;
}

void fill_record(UserRecord& record, Random& random, std::uint8_t level, const Totals& t) {
    record = UserRecord{};
    std::string name(kFirstNames[random.below(kFirstNames.size())]);
    name += ' ';
    name += kLastNames[random.below(kLastNames.size())];
    std::fill_n(record.bytes.begin() + tally::kNameOffset, tally::kNameSize, std::uint8_t{' '});
    std::copy(name.begin(), name.end(), record.bytes.begin() + tally::kNameOffset);
    record.set_security_level(level);
    put_u16(record, tally::kUploadsOffset, t.uploads);
    put_u16(record, tally::kDownloadsOffset, t.downloads);
    put_mbf(record, tally::kBytesUploadedOffset, t.bytes_up);
    put_mbf(record, tally::kBytesDownloadedOffset, t.bytes_down);
}

std::string config_text() {
    std::string text = "C:\\PCBOARD.DAT\r\nY\r\nC:\\TALLY.RPT\r\n";
    for (const char* code : {"@X09", "@X0F", "@X0E", "@X0B", "@X0A", "@X0A", "@X0C", "@X07", "@X07", "@X0D"}) {
        text += code;
        text += "\r\n";
    }
    for (const RatioRule& rule : kRules) {
        text += std::to_string(rule.good_level) + "\r\n" + std::to_string(rule.bad_level) + "\r\n";
        text += std::string(1, rule.kind) + "\r\n" + std::to_string(rule.limit) + "\r\n";
        text += std::to_string(rule.minimum) + "\r\n";
    }
    text += "STOP\r\n";
    return text;
}

std::string board_config_text() {
    std::string text;
    for (int line = 1; line <= 40; ++line) {
        if (line == 29) {
            text += "C:\\USERS";
        } else {
            text += "LINE ";
            text += std::to_string(line);
        }
        text += "\r\n";
    }
    return text;
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

bool parse_count(std::string_view text, std::uint64_t& count) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, count);
    return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool all_moved = false;
    if (!args.empty() && args.front() == "--all-moved") {
        all_moved = true;
        args.erase(args.begin());
    }
    std::uint64_t count = 0;
    if (args.size() != 2 || !parse_count(args[0], count)) {
        std::fputs("usage: gen_board [--all-moved] N FOLDER\n", stderr);
        return 2;
    }
    const std::string folder(args[1]);
    if (!write_text(folder + "/TALLY.CFG", config_text()) || !write_text(folder + "/PCBOARD.DAT", board_config_text())) {
        std::fprintf(stderr, "gen_board: cannot write the configuration into %s\n", folder.c_str());
        return 1;
    }

    const std::string users_path = folder + "/USERS";
    std::FILE* users = std::fopen(users_path.c_str(), "wb");
    if (users == nullptr) {
        std::fprintf(stderr, "gen_board: cannot create %s\n", users_path.c_str());
        return 1;
    }
    Random random{count * 2 + (all_moved ? 1 : 0)};
    std::vector<std::uint8_t> chunk;
    chunk.reserve(1024 * tally::kRecordSize);
    std::uint64_t at_rule_level = 0, callers_moved = 0, total_moves = 0;
    UserRecord record;
    for (std::uint64_t i = 0; i < count; ++i) {
        // 88% at a rule's level, the others at a level no rule names.
        const bool at_rule = all_moved || random.below(100) < 88;
        std::uint8_t level = kOtherLevels[random.below(kOtherLevels.size())];
        Totals totals;
        if (at_rule) {
            const RatioRule& picked = kRules[random.below(kRules.size())];
            level = random.below(2) == 0 ? picked.good_level : picked.bad_level;
            if (all_moved) {
                // The first rule that names the level is the first to judge
                // the caller: the ratio is made to move them there.
                const RatioRule* rule = &picked;
                for (const RatioRule& r : kRules) {
                    if (r.good_level == level || r.bad_level == level) {
                        rule = &r;
                        break;
                    }
                }
                totals = level == rule->good_level ? bad_totals(random, *rule) : good_totals(random);
            } else {
                // Most callers are where their ratio puts them; one in
                // seven has crossed the line since the last run.
                // A level in a cascade may not suit the totals drawn; then
                // they are drawn again.
                const bool settled = random.below(7) != 0;
                bool suited = false;
                for (int attempt = 0; attempt < 16 && !suited; ++attempt) {
                    totals = realistic_totals(random);
                    for (std::uint8_t candidate : {picked.good_level, picked.bad_level}) {
                        if ((moves_made(candidate, totals) == 0) == settled) {
                            level = candidate;
                            suited = true;
                            break;
                        }
                    }
                }
            }
            const int moves = moves_made(level, totals);
            if (all_moved && moves == 0) {
                std::fprintf(stderr, "gen_board: caller %llu would not move\n", static_cast<unsigned long long>(i));
                return 1;
            }
            ++at_rule_level;
            if (moves > 0) ++callers_moved;
            total_moves += static_cast<std::uint64_t>(moves);
        } else {
            totals = realistic_totals(random);
        }
        fill_record(record, random, level, totals);
        chunk.insert(chunk.end(), record.bytes.begin(), record.bytes.end());
        if (chunk.size() == chunk.capacity() || i + 1 == count) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), users) != chunk.size()) break;
            chunk.clear();
        }
    }
    if (std::fclose(users) != 0 || !chunk.empty()) {
        std::fprintf(stderr, "gen_board: cannot write %s\n", users_path.c_str());
        return 1;
    }
    std::printf("%s: %llu callers, %llu at a rule's level, %llu to be moved, %llu moves\n", folder.c_str(),
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(at_rule_level),
                static_cast<unsigned long long>(callers_moved), static_cast<unsigned long long>(total_moves));
    return 0;
}

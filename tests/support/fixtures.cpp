/*
 * Builds the inputs the tests run on and handles their files: a temporary folder that lives as
 * long as its object, whole-file reads and writes, a search for a board above a folder, and the
 * bytes of users and configuration files. The builders only return strings; a caller puts them on
 * disk with write_file. The same callers in the same order give the same users file bytes, so a
 * test can keep them and compare after a run. File trouble is thrown as an exception, except in
 * the lookups, which answer empty or false.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "config/run_config.h"
#include "users/mbf.h"

namespace tally::test {

// As mkdtemp makes it, with the standard library alone (the Windows
// build has no mkdtemp): a name nobody has, taken by creating it.
TempDir::TempDir() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "tally-test-";
        // The size of kLetters counts its closing NUL, so one is taken off to keep that byte out
        // of the name.
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        std::error_code error;
        // False without an error means the folder is already there, so the loop draws another
        // name; creating and claiming are one step, and two tests cannot both get the same folder.
        if (std::filesystem::create_directory(base / name, error)) {
            // Ours alone, as mkdtemp makes it.
            std::filesystem::permissions(base / name, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path_ = (base / name).string();
            return;
        }
        if (error) throw std::runtime_error("cannot make a temporary folder: " + error.message());
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open also fails the write, so this one test covers both.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file sets the fail bit on text, not on the result: str() still gives "".
    text << in.rdbuf();
    return text.str();
}

void make_folder(const std::string& path) {
    std::filesystem::create_directories(path);
}

namespace {

// The entry of folder whose name is name in any ASCII letter case, or "".
std::string entry_in_any_case(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    // A folder that is missing or cannot be listed sets error, which ends the loop and gives ""
    // instead of an exception.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        // The lengths must be compared first: std::equal is given no end for name and would read
        // past it for a longer entry.
        if (entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return it->path().string();
    }
    return "";
}

}  // namespace

// The search resumes after the inserted text, so replacing "a" with "aa" ends. what must not be
// empty, since an empty string is found at every position and the text would grow without end.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The search starts at the parent, not at folder itself: for /x/y/z it tries /x/y, /x, then /.
std::string board_above(const std::string& folder) {
    std::filesystem::path at = std::filesystem::path(folder).parent_path();
    for (;;) {
        const std::string pcb = entry_in_any_case(at, "PCB");
        if (!pcb.empty() && !entry_in_any_case(pcb, "PCBOARD.DAT").empty()) return at.string();
        // The root is its own parent, which ends the climb.
        if (at == at.parent_path()) return "";
        at = at.parent_path();
    }
}

bool exists(const std::string& path) {
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link counts as existing.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

UserRecord make_record(const Caller& caller, std::uint32_t pattern_seed) {
    UserRecord record;
    // Every byte is first filled with a pattern fixed by the seed, and the known fields are then
    // written over it, so a stray change elsewhere in the record shows. The top byte of the state
    // is used because the low bits of such a generator repeat quickly.
    std::uint32_t state = pattern_seed * 2654435761u + 12345u;
    for (auto& byte : record.bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // A longer name is cut at kNameSize, a shorter one padded with spaces.
    for (std::size_t i = 0; i < kNameSize; ++i)
        record.bytes[kNameOffset + i] =
            static_cast<std::uint8_t>(i < caller.name.size() ? caller.name[i] : ' ');
    record.bytes[kSecurityLevelOffset] = caller.level;
    // Counts are stored low byte first: 300 becomes 0x2C, 0x01.
    record.bytes[kUploadsOffset] = static_cast<std::uint8_t>(caller.uploads & 0xFF);
    record.bytes[kUploadsOffset + 1] = static_cast<std::uint8_t>(caller.uploads >> 8);
    record.bytes[kDownloadsOffset] = static_cast<std::uint8_t>(caller.downloads & 0xFF);
    record.bytes[kDownloadsOffset + 1] = static_cast<std::uint8_t>(caller.downloads >> 8);
    MbfDouble down = mbf_from_double(caller.bytes_downloaded);
    MbfDouble up = mbf_from_double(caller.bytes_uploaded);
    std::memcpy(&record.bytes[kBytesDownloadedOffset], down.bytes.data(), 8);
    std::memcpy(&record.bytes[kBytesUploadedOffset], up.bytes.data(), 8);
    return record;
}

std::string users_file_bytes(const std::vector<Caller>& callers) {
    std::string bytes;
    std::uint32_t seed = 1;
    for (const Caller& caller : callers) {
        // The seed rises with each record, so neighbours differ in their filler and a record
        // written to the wrong place can be told.
        UserRecord record = make_record(caller, seed++);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return bytes;
}

std::string ratio_config_text(const std::string& board_config_path, const std::string& report_switch,
                              const std::string& report_path, const std::vector<std::string>& colour_codes,
                              const std::vector<RuleLines>& rules, const std::string& line_end) {
    std::string text = board_config_path + line_end + report_switch + line_end + report_path + line_end;
    // The number of colour lines is fixed: missing codes become empty lines and extra ones are
    // dropped, so the first rule's five lines start at the same line whatever is passed.
    for (std::size_t i = 0; i < kColourCodeCount; ++i)
        text += (i < colour_codes.size() ? colour_codes[i] : std::string()) + line_end;
    for (const RuleLines& rule : rules)
        text += rule.good + line_end + rule.bad + line_end + rule.kind + line_end + rule.limit + line_end +
                rule.minimum + line_end;
    return text;
}

std::string board_config_text(const std::string& users_path, int line_count) {
    std::string text;
    // Lines count from 1, and the users path appears only when line_count is at least 29.
    for (int n = 1; n <= line_count; ++n)
        text += (n == 29 ? users_path : "LINE " + std::to_string(n)) + "\r\n";
    return text;
}

}  // namespace tally::test

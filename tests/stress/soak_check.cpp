// Concurrency soak: while an /ADJUST run walks a large board, a second
// process plays a node of the board and updates random callers' download
// counts under record locks, as a node does.
//
// The node opens the users file itself (an open file description of its
// own) and, for each update, locks the caller's 400 bytes (open-file-
// description locks and classic POSIX locks in turn, as DOSEMU and
// DOSBox-X pass a DOS lock on), reads the record, checks that it still
// holds every earlier update of its own, adds one to the download count
// (bytes 113-114, little-endian), writes the 400 bytes back whole and
// unlocks. Half of the updates go to callers anywhere in the file, half
// to callers of the lock window at the walk's front, where the run may have
// read and decided a caller but not yet written its move back. That window
// is told by the bytes the run has read, in /proc (users_file.h: the file
// is read in reads of kUsersReadSize bytes, a window of kUsersWindowSize
// bytes at a time, and once the run writes in a window it reads the
// records its window lock covers once more); where they cannot be read,
// by the time since the start. One update in a hundred is a sysop's edit
// as well: it sets the caller's level to 77, which no rule names; such a
// change the run must never undo.
//
// Afterwards, record by record:
//   - every update is in the file: downloads = original + the node's count;
//   - no other byte changed, except the level;
//   - the level is the one the run's own log says it gave the caller
//     (replayed from the messages, rule by rule), or the caller is named in
//     a "left alone, ...: NAME (record N)" note and holds the
//     original level or a rule's level; a caller the run did not move
//     holds its original level;
//   - a caller the sysop edited holds 77, whatever the run decided: its
//     move is left alone and named, or it came before the edit, or the run
//     saw 77 already and made none; only edited callers are named;
//   - a caller the node never touched was judged as in an undisturbed
//     reference run of the same board;
//   - the report has one line per move the log shows.
//
// Usage: stress_soak [--tallyman PATH] [--callers N] [--updates U] [--seed S]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stress/stress_support.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace tally::stress {
namespace {

constexpr auto kWindowBytes = static_cast<long long>(kUsersWindowSize);
// What the run reads for one window it walks and writes in: the window
// itself, and the records the window lock covers (the window and a
// record more, about). Its other reads (the configuration files, a
// record read afresh under its own lock) are small beside them.
constexpr long long kBytesReadPerWindow = 2 * kWindowBytes + static_cast<long long>(kRecordSize);
constexpr auto kRecordsPerWindow = static_cast<long long>(kUsersWindowSize / kRecordSize);

struct Update {
    std::uint32_t record = 0;
    std::int64_t at_us = 0;      // when it was written
    std::int64_t waited_us = 0;  // how long the lock took
    std::int64_t aimed = 0;      // 1: at the window at the walk's front
    std::int64_t edited = 0;     // 1: the level was set to kSysopLevel too
};

constexpr std::uint8_t kSysopLevel = 77;

struct NodePlan {
    int run_pid = -1;
    std::string users_path;
    std::string result_path;
    std::string problems_path;
    std::size_t records = 0;
    std::size_t updates = 0;
    long long started_us = 0;   // when the run started
    long long duration_us = 0;  // how long a run takes, undisturbed
    std::uint64_t seed = 0;
};

std::uint16_t downloads_of(const unsigned char* record) {
    return static_cast<std::uint16_t>(record[kDownloadsOffset] | (record[kDownloadsOffset + 1] << 8));
}

bool lock_record(int fd, std::size_t index, bool ofd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(index * kRecordSize);
    lock.l_len = static_cast<off_t>(kRecordSize);
    for (;;) {
        if (::fcntl(fd, ofd ? F_OFD_SETLKW : F_SETLKW, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The window at the walk's front, from 0, by the bytes the run has read.
// Per window it reads the window (a read of kUsersReadSize bytes holds
// whole windows) and, once it writes there under the window's lock, the
// records that lock covers: about kBytesReadPerWindow in all, so the bytes
// tell the window within one or so (the locked records are read again when
// output let the lock go, and not at all where a node's record kept the
// lock from the run). One window on from that: a node's update there lands
// before the run reads the caller or between its read and its write, the
// moment the compare-and-set is for, rather than waiting behind the window
// the run holds locked while it writes (a millisecond or so a window).
std::optional<long long> window_ahead(int pid) {
    FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    if (io == nullptr) return std::nullopt;
    long long chars = -1;
    char name[32];
    long long value = 0;
    while (std::fscanf(io, "%31s %lld", name, &value) == 2) {
        if (std::strcmp(name, "rchar:") == 0) chars = value;
    }
    std::fclose(io);
    if (chars < 0) return std::nullopt;
    return chars / kBytesReadPerWindow + 1;
}

// The node: runs in a child process, never returns.
[[noreturn]] void run_node(const NodePlan& plan, const std::string& original) {
    std::vector<std::string> problems;
    std::vector<Update> done;
    std::vector<std::uint16_t> expected(plan.records);
    for (std::size_t i = 0; i < plan.records; ++i)
        expected[i] = downloads_of(reinterpret_cast<const unsigned char*>(original.data()) + i * kRecordSize);

    int fd = ::open(plan.users_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) problems.push_back("the node cannot open the users file");
    std::mt19937_64 random(plan.seed);
    std::uniform_int_distribution<std::size_t> anywhere(0, plan.records - 1);
    unsigned char record[kRecordSize];
    for (std::size_t u = 0; fd >= 0 && u < plan.updates; ++u) {
        // Spread over the time an undisturbed run takes.
        const long long due = plan.started_us + static_cast<long long>(static_cast<double>(plan.duration_us) * 0.8 *
                                                                       (static_cast<double>(u) + 0.5) /
                                                                       static_cast<double>(plan.updates));
        pause_until_us(due);
        std::size_t index = anywhere(random);
        std::int64_t aimed = 0;
        if (u % 4 >= 2) {
            long long first = 0, last = 0;  // records of the window at the walk's front
            if (const std::optional<long long> window = window_ahead(plan.run_pid)) {
                first = *window * kWindowBytes / static_cast<long long>(kRecordSize);
                last = (*window + 1) * kWindowBytes / static_cast<long long>(kRecordSize);
                aimed = 1;
            } else {
                const double progress =
                    static_cast<double>(now_us() - plan.started_us) / static_cast<double>(plan.duration_us);
                first = static_cast<long long>(progress * static_cast<double>(plan.records)) - kRecordsPerWindow;
                last = first + 3 * kRecordsPerWindow;
            }
            std::uniform_int_distribution<long long> in_window(first, last);
            index = static_cast<std::size_t>(std::clamp(in_window(random), 0LL, static_cast<long long>(plan.records) - 1));
        }
        const bool ofd = u % 2 == 0;
        const long long asked = now_us();
        if (!lock_record(fd, index, ofd, F_WRLCK)) {
            problems.push_back("the node cannot lock record " + std::to_string(index) + ": " + std::strerror(errno));
            break;
        }
        const long long locked = now_us();
        if (::pread(fd, record, kRecordSize, static_cast<off_t>(index * kRecordSize)) !=
            static_cast<ssize_t>(kRecordSize)) {
            problems.push_back("the node cannot read record " + std::to_string(index));
            break;
        }
        const std::uint16_t found = downloads_of(record);
        if (found != expected[index])
            problems.push_back("record " + std::to_string(index) + " lost an update: downloads " +
                               std::to_string(found) + ", the node wrote " + std::to_string(expected[index]));
        const auto next = static_cast<std::uint16_t>(found + 1);
        record[kDownloadsOffset] = static_cast<unsigned char>(next & 0xFF);
        record[kDownloadsOffset + 1] = static_cast<unsigned char>(next >> 8);
        const bool edit = u % 100 == 50;
        if (edit) record[kSecurityLevelOffset] = kSysopLevel;
        if (::pwrite(fd, record, kRecordSize, static_cast<off_t>(index * kRecordSize)) !=
            static_cast<ssize_t>(kRecordSize)) {
            problems.push_back("the node cannot write record " + std::to_string(index));
            break;
        }
        expected[index] = static_cast<std::uint16_t>(expected[index] + 1);
        done.push_back({static_cast<std::uint32_t>(index), now_us(), locked - asked, aimed, edit ? 1 : 0});
        lock_record(fd, index, ofd, F_UNLCK);
    }
    if (fd >= 0) ::close(fd);

    std::string bytes(reinterpret_cast<const char*>(done.data()), done.size() * sizeof(Update));
    test::write_file(plan.result_path, bytes);
    std::string text;
    for (const std::string& problem : problems) text += problem + "\n";
    test::write_file(plan.problems_path, text);
    ::_exit(problems.empty() ? 0 : 1);
}

struct Figures {
    std::size_t updates_made = 0;
    std::size_t updates_during_walk = 0;
    std::size_t updates_aimed = 0;
    std::size_t edits = 0;
    std::size_t edits_kept = 0;         // callers edited, holding the edit
    std::size_t edited_left_alone = 0;  // of those, named as left alone
    std::size_t left_alone_unedited = 0;
    std::size_t updates_checked = 0;
    std::size_t records_checked = 0;
    std::size_t moves_checked = 0;
    std::size_t moved_and_updated = 0;  // records both sides wrote
    long long longest_lock_wait_us = 0;
    std::vector<std::string> left_alone;
    std::vector<std::string> violations;
};

// The callers a run names as left alone, whatever the reason:
// "left alone, REASON: NAME (record N)".
std::vector<std::string> left_alone_names(const std::string& err, std::vector<std::string>& other_lines) {
    constexpr std::string_view note = "left alone, ";
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        const std::size_t record = line.rfind(" (record ");
        if (line.compare(0, note.size(), note) == 0 && colon != std::string::npos && record != std::string::npos &&
            record > colon) {
            names.push_back(line.substr(colon + 2, record - colon - 2));
        } else {
            other_lines.push_back(line);
        }
        start = end + 1;
    }
    return names;
}

// The run, undisturbed: the level every caller ends with.
std::string reference_result(const std::string& tallyman, const BoardFiles& board, const std::vector<Rule>& rules,
                             const std::string& original, long long& duration_us) {
    // The faster of two runs: the node spreads its updates over that time,
    // and the run under test must not be over before they are.
    duration_us = 0;
    std::string result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        write_board(board, rules, original);
        Spawned spawned = spawn({tallyman, "TALLY.CFG", "/ADJUST"}, {board.folder, "", ""});
        Ended ended = wait_for(spawned, 600000);
        if (!ended.exited || ended.code != 0) throw std::runtime_error("the reference run failed: " + ended.describe());
        duration_us = attempt == 0 ? ended.duration_us : std::min(duration_us, ended.duration_us);
        const std::string bytes = test::read_file(board.users());
        if (attempt > 0 && bytes != result) throw std::runtime_error("two undisturbed runs disagree");
        result = bytes;
    }
    return result;
}

int main_checked(const Options& options) {
    const std::string tallyman = tallyman_path(options);
    const auto callers = static_cast<std::size_t>(options.number("callers", 200000));
    const auto updates = static_cast<std::size_t>(options.number("updates", 10000));
    const auto seed = static_cast<std::uint64_t>(options.number("seed", 1));

    std::mt19937_64 random(seed);
    const std::vector<Rule> rules = cascading_rules();
    const std::vector<std::uint8_t> levels = rule_levels(rules);
    const std::string original = test::users_file_bytes(random_callers(callers, random, rules));
    test::TempDir dir;
    BoardFiles board{dir.file("board")};
    long long duration_us = 0;
    const std::string reference = reference_result(tallyman, board, rules, original, duration_us);
    std::printf("reference: %zu callers, %.3f s per run\n", callers, static_cast<double>(duration_us) / 1e6);

    write_board(board, rules, original);
    const std::string out_path = dir.file("run.out");
    const std::string err_path = dir.file("run.err");
    Spawned run = spawn({tallyman, "TALLY.CFG", "/ADJUST"}, {board.folder, out_path, err_path});
    NodePlan plan{run.pid, board.users(), dir.file("node.result"), dir.file("node.problems"), callers, updates,
                  run.started_us, duration_us, seed ^ 0x9e3779b97f4a7c15ULL};
    pid_t node = ::fork();
    if (node < 0) throw std::runtime_error("fork failed");
    if (node == 0) run_node(plan, original);

    Ended ended = wait_for(run, 60 * duration_us / 1000 + 60000);
    const long long run_ended_us = run.started_us + ended.duration_us;
    Ended node_ended = wait_for({node, run.started_us}, 60 * duration_us / 1000 + 60000);

    Figures figures;
    auto violation = [&figures](const std::string& text) { figures.violations.push_back(text); };
    if (!ended.exited || ended.code != 0) violation("the run ended with " + ended.describe());
    if (!node_ended.exited) violation("the node ended with " + node_ended.describe());
    for (const std::string& problem : [&] {
             std::vector<std::string> lines;
             const std::string text = test::read_file(plan.problems_path);
             std::size_t start = 0;
             while (start < text.size()) {
                 const std::size_t end = text.find('\n', start);
                 lines.push_back(text.substr(start, end - start));
                 start = end + 1;
             }
             return lines;
         }())
        violation("node: " + problem);

    const std::string result = test::read_file(plan.result_path);
    std::vector<Update> done(result.size() / sizeof(Update));
    std::memcpy(done.data(), result.data(), done.size() * sizeof(Update));
    figures.updates_made = done.size();
    if (done.size() != updates) violation("the node made " + std::to_string(done.size()) + " of its updates");
    std::vector<std::uint32_t> increments(callers, 0);
    std::vector<bool> edited(callers, false);
    for (const Update& update : done) {
        ++increments[update.record];
        if (update.edited != 0) {
            edited[update.record] = true;
            ++figures.edits;
        }
        if (update.at_us < run_ended_us) ++figures.updates_during_walk;
        if (update.aimed != 0) ++figures.updates_aimed;
        figures.longest_lock_wait_us = std::max<long long>(figures.longest_lock_wait_us, update.waited_us);
    }

    std::vector<std::string> other_err;
    figures.left_alone = left_alone_names(test::read_file(err_path), other_err);
    for (const std::string& line : other_err) violation("standard error: " + line);
    const std::set<std::string> left_alone(figures.left_alone.begin(), figures.left_alone.end());

    std::vector<LoggedCaller> logged;
    std::string problem;
    if (!parse_log(test::read_file(out_path), logged, problem)) violation("the log: " + problem);
    if (logged.size() != callers)
        violation("the log lists " + std::to_string(logged.size()) + " callers of " + std::to_string(callers));

    std::map<std::string, std::size_t> report_lines;
    const std::string report = test::read_file(board.report());
    for (std::size_t at = kPlainReportHeaderSize; at + kPlainReportLineSize <= report.size();
         at += kPlainReportLineSize)
        ++report_lines[report_line_name(std::string_view(report).substr(at, kPlainReportLineSize))];

    const std::string now = test::read_file(board.users());
    if (now.size() != original.size()) violation("the users file changed its length");
    for (std::size_t i = 0; now.size() == original.size() && i < callers && i < logged.size(); ++i) {
        const char* was = original.data() + i * kRecordSize;
        const char* is = now.data() + i * kRecordSize;
        const std::string name = caller_name(i);
        auto fail = [&](const std::string& what) { violation("record " + std::to_string(i) + ": " + what); };
        ++figures.records_checked;
        for (std::size_t k = 0; k < kRecordSize; ++k)
            if (k != kSecurityLevelOffset && k != kDownloadsOffset && k != kDownloadsOffset + 1 && was[k] != is[k])
                fail("byte " + std::to_string(k) + " changed");
        const auto want = static_cast<std::uint16_t>(downloads_of(reinterpret_cast<const unsigned char*>(was)) +
                                                     increments[i]);
        if (downloads_of(reinterpret_cast<const unsigned char*>(is)) != want)
            fail("downloads " + std::to_string(downloads_of(reinterpret_cast<const unsigned char*>(is))) +
                 ", the node's updates make " + std::to_string(want));
        else
            figures.updates_checked += increments[i];

        if (logged[i].name != name) {
            fail("the log names " + logged[i].name);
            continue;
        }
        const auto start_level = static_cast<std::uint8_t>(was[kSecurityLevelOffset]);
        const auto level = static_cast<std::uint8_t>(is[kSecurityLevelOffset]);
        const std::optional<std::uint8_t> run_level =
            edited[i] && logged[i].messages.empty() ? kSysopLevel  // it saw the edit
                                                    : replay_level(rules, start_level, logged[i].messages);
        if (!run_level) {
            fail("the log's messages do not fit the rules");
            continue;
        }
        std::size_t moves = 0;
        for (const std::string& message : logged[i].messages)
            moves += message.find("(Security Adjusted)") != std::string::npos ? 1u : 0u;
        const auto lines = report_lines.find(name);
        if ((lines == report_lines.end() ? 0 : lines->second) != moves)
            fail("the report does not list the caller's " + std::to_string(moves) + " moves");
        if (edited[i]) {
            if (level != kSysopLevel) fail("the sysop's edit was undone: level " + std::to_string(level));
            else ++figures.edits_kept;
            figures.edited_left_alone += left_alone.count(name);
        } else if (left_alone.count(name) != 0) {
            // Nobody else changed the level: the record lock was not had in time.
            ++figures.left_alone_unedited;
            if (level != start_level && std::find(levels.begin(), levels.end(), level) == levels.end())
                fail("left alone, but holds level " + std::to_string(level));
        } else if (level != *run_level) {
            fail("holds level " + std::to_string(level) + ", the run gave it " + std::to_string(*run_level));
        } else if (*run_level != start_level) {
            ++figures.moves_checked;
            figures.moved_and_updated += increments[i] > 0 ? 1u : 0u;
        }
        if (increments[i] == 0 && *run_level != static_cast<std::uint8_t>(reference[i * kRecordSize + kSecurityLevelOffset]))
            fail("untouched by the node, but judged unlike the undisturbed run");
    }
    if (figures.updates_during_walk * 2 < figures.updates_made)
        violation("only " + std::to_string(figures.updates_during_walk) +
                  " updates were made while the run was going: the soak did not overlap the walk");

    std::printf(
        "soak: 1 run on %zu callers (%.3f s), %zu updates made by the node (%zu while the walk went on, %zu aimed "
        "at the walk's front, longest lock wait %.1f ms), %zu updates checked in the file, %zu records checked, %zu moves of the run checked (%zu on "
        "callers the node updated too), %zu sysop's edits of %zu callers all kept (%zu of them named as left alone), "
        "%zu left alone in all (%zu without an edit)",
        callers, static_cast<double>(ended.duration_us) / 1e6, figures.updates_made, figures.updates_during_walk, figures.updates_aimed,
        static_cast<double>(figures.longest_lock_wait_us) / 1000.0, figures.updates_checked, figures.records_checked,
        figures.moves_checked, figures.moved_and_updated, figures.edits, figures.edits_kept, figures.edited_left_alone,
        figures.left_alone.size(), figures.left_alone_unedited);
    for (std::size_t i = 0; i < figures.left_alone.size() && i < 10; ++i)
        std::printf("%s%s", i == 0 ? ": " : ", ", figures.left_alone[i].c_str());
    std::printf("; %zu violations\n", figures.violations.size());
    for (std::size_t i = 0; i < figures.violations.size() && i < 20; ++i)
        std::printf("  VIOLATION %s\n", figures.violations[i].c_str());
    return figures.violations.empty() ? 0 : 1;
}

}  // namespace
}  // namespace tally::stress

int main(int argc, char** argv) {
    try {
        return tally::stress::main_checked({std::vector<std::string>(argv + 1, argv + argc)});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_soak: %s\n", error.what());
        return 2;
    }
}

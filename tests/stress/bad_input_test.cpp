// Bad input through the real executable: users files cut at every length,
// configurations of random bytes, of binary junk and of one enormous line,
// paths that name a folder, a FIFO or a device, and a users file the
// running user may not write. Every run has a deadline; every case ends
// with its documented exit status (0 after a complete run, 1 when a file
// cannot be opened, read or written) and, for 1, the message that names
// the file; no input file changes, neither its bytes nor its time stamp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "stress/stress_support.h"
#include "support/in_process.h"
#include "users/user_record.h"

namespace tally::stress {
namespace {

using test::read_file;
using test::write_file;

constexpr long long kDeadlineMs = 30000;
constexpr int kFailure = 1;

// A fixed time long past, given to every input file, so that any write
// shows in its time stamp however coarse the file system's clock is.
constexpr time_t kOldTime = 1000000000;

void set_old_time(const std::string& path) {
    const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The figures of the binary's tests, printed when they are done.
struct Tally {
    long long runs = 0;
    long long in_process = 0;
    long long files_compared = 0;
};
Tally& tally_of_runs() {
    static Tally tally;
    return tally;
}
class PrintFigures : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("bad input: %lld runs of tallyman and %lld in-process runs, %lld input files found unchanged after them\n",
                    tally_of_runs().runs, tally_of_runs().in_process, tally_of_runs().files_compared);
    }
};
[[maybe_unused]] ::testing::Environment* const kPrintFigures = ::testing::AddGlobalTestEnvironment(new PrintFigures);

std::string tallyman() {
    const char* path = std::getenv("TALLYMAN");
    if (path == nullptr) return {};
    return std::filesystem::absolute(path).string();
}

// The three callers of the board, and what the rule 20 -> 10 (files, 3:1,
// minimum 0) does with each.
struct Expected {
    Caller caller;
    std::uint8_t level_after;
    const char* message;
};
const Expected kCallers[] = {
    {{"CALLER 000000", 20, 1, 9, 0, 0}, 10, "Bad Ratio (Security Adjusted)"},
    {{"CALLER 000001", 10, 5, 5, 0, 0}, 20, "Good Ratio (Security Adjusted)"},
    {{"CALLER 000002", 20, 4, 12, 0, 0}, 20, "Previous Good Ratio (Nothing Done)"},
};
const std::vector<Rule> kRules = {{20, 10, 'F', 3, 0}};

const std::vector<std::string> kBothModes[] = {{"TALLY.CFG"}, {"TALLY.CFG", "/ADJUST"}};

std::string all_users() {
    std::vector<Caller> callers;
    for (const Expected& e : kCallers) callers.push_back(e.caller);
    return test::users_file_bytes(callers);
}

// A board in a temporary folder whose input files are watched.
class Board {
public:
    Board() {
        write_file(config(), ratio_config_for(kRules));
        write_file(path("PCBOARD.DAT"), test::board_config_text("USERS"));
        write_file(users(), all_users());
    }

    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string config() const { return path("TALLY.CFG"); }
    std::string users() const { return path("USERS"); }
    const std::string& folder() const { return dir_.path(); }

    // Files (or FIFOs, folders, devices) that must come out as they went in.
    void watch(const std::string& name) {
        const std::string full = path(name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) set_old_time(full);
        watched_[full] = file_state(full);
    }
    void watch_inputs() {
        watch("TALLY.CFG");
        watch("PCBOARD.DAT");
        watch("USERS");
    }
    void expect_unchanged() const {
        for (const auto& [name, before] : watched_) {
            const FileState after = file_state(name);
            EXPECT_EQ(after.exists, before.exists) << name;
            EXPECT_EQ(after.mode, before.mode) << name << ": its kind or mode changed";
            EXPECT_EQ(after.mtime_ns, before.mtime_ns) << name << ": its time stamp changed";
            EXPECT_TRUE(after.bytes == before.bytes) << name << ": its bytes changed";
            if (after == before) ++tally_of_runs().files_compared;
        }
    }

    // The same run in this process (support/in_process.h), as if it had
    // ended by itself with run_tally's status.
    Captured run_here(const std::vector<std::string>& args) const {
        const test::RunResult r = test::run_in_process(args, folder());
        Captured result;
        result.ended.exited = true;
        result.ended.code = r.status;
        result.out = r.out;
        result.err = r.err;
        ++tally_of_runs().in_process;
        return result;
    }

    Captured run(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) const {
        std::vector<std::string> argv = prefix;
        argv.push_back(program_.empty() ? tallyman() : program_);
        argv.insert(argv.end(), args.begin(), args.end());
        Captured result = run_captured(argv, folder(), kDeadlineMs);
        ++tally_of_runs().runs;
        EXPECT_FALSE(result.ended.timed_out) << "the run hung";
        return result;
    }

    // The executable copied into the folder, for a user who cannot reach
    // the build folder.
    void use_own_copy() {
        program_ = path("tallyman");
        std::filesystem::copy_file(tallyman(), program_);
        ::chmod(program_.c_str(), 0755);
    }

private:
    test::TempDir dir_;
    std::map<std::string, FileState> watched_;
    std::string program_;
};

// Exit status 1, and the message that names the file.
void expect_cannot_open(const Captured& r, const std::string& name) {
    EXPECT_TRUE(r.ended.exited) << r.ended.describe();
    EXPECT_EQ(r.ended.code, kFailure) << r.err;
    EXPECT_NE(r.err.find("Cannot Open/Read " + name + ": "), std::string::npos)
        << "no message names " << name << "; standard error: " << r.err.substr(0, 2000);
}

void expect_refused(const Captured& r) {
    EXPECT_TRUE(r.ended.exited) << r.ended.describe();
    EXPECT_EQ(r.ended.code, kFailure) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("Cannot Open/Read "), std::string::npos) << r.err.substr(0, 2000);
}

void expect_complete(const Captured& r) {
    EXPECT_TRUE(r.ended.exited) << r.ended.describe();
    // 3: a whole run on a configuration whose notes changed a value.
    EXPECT_TRUE(r.ended.code == 0 || r.ended.code == 3) << r.ended.code << ": " << r.err.substr(0, 2000);
    EXPECT_EQ(r.out.rfind("Tally Upload/Download Ratio Manager\n", 0), 0u) << r.out.substr(0, 200);
}

std::string random_bytes(std::size_t size, std::uint64_t seed, bool with_line_feeds = true) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(random));
        if (!with_line_feeds && c == '\n') c = '\r';
    }
    return bytes;
}

// ----------------------------------------------------------------------
// A users file cut at every length from 0 to 1,200 bytes: the whole
// records are judged, the 1 to 399 bytes after them are never touched.
// Every length is run in this process; the real executable runs the
// lengths at the record boundaries and two inside a record.

enum class Runner { IN_PROCESS, EXECUTABLE };

// A run over the three callers' file cut to length, on a board whose
// configuration files are watched (the report of a run before is removed).
void expect_cut_judged(Board& board, std::size_t length, bool adjust, Runner runner) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string full = all_users();
    const std::string cut_bytes = full.substr(0, length);
    write_file(board.users(), cut_bytes);
    std::remove(board.path("REPORT.TXT").c_str());
    set_old_time(board.users());
    const FileState before = file_state(board.users());

    const std::vector<std::string> args =
        adjust ? std::vector<std::string>{"TALLY.CFG", "/ADJUST"} : std::vector<std::string>{"TALLY.CFG"};
    const Captured r = runner == Runner::IN_PROCESS ? board.run_here(args) : board.run(args);
    expect_complete(r);
    EXPECT_EQ(r.err, "");
    board.expect_unchanged();

    const std::size_t whole = length / kRecordSize;
    std::vector<LoggedCaller> logged;
    std::string problem;
    ASSERT_TRUE(parse_log(r.out, logged, problem)) << problem;
    ASSERT_EQ(logged.size(), whole);
    std::string expected = cut_bytes;
    std::size_t moves = 0;
    for (std::size_t k = 0; k < whole; ++k) {
        EXPECT_EQ(logged[k].name, kCallers[k].caller.name);
        EXPECT_EQ(logged[k].messages, std::vector<std::string>{kCallers[k].message});
        if (kCallers[k].level_after != kCallers[k].caller.level) {
            ++moves;
            if (adjust) expected[k * kRecordSize + kSecurityLevelOffset] = static_cast<char>(kCallers[k].level_after);
        }
    }
    const FileState after = file_state(board.users());
    EXPECT_TRUE(after.bytes == expected) << "the users file is not as expected";
    if (!adjust || moves == 0) {
        EXPECT_EQ(after.mtime_ns, before.mtime_ns) << "the users file was written, with nothing to write";
    }
    EXPECT_EQ(read_file(board.path("REPORT.TXT")).size(), kPlainReportHeaderSize + moves * kPlainReportLineSize);
}

class TruncatedUsersFile : public ::testing::TestWithParam<bool> {};

TEST_P(TruncatedUsersFile, WholeRecordsAreJudgedAndTheRestIsLeftAsItIs) {
    Board board;
    board.watch("TALLY.CFG");
    board.watch("PCBOARD.DAT");
    for (std::size_t length = 0; length <= 3 * kRecordSize; ++length) {
        expect_cut_judged(board, length, GetParam(), Runner::IN_PROCESS);
        if (HasFatalFailure()) return;
    }
}

// The real executable: at the boundaries, just after the first record's
// level byte, and one byte short of the last record.
TEST_P(TruncatedUsersFile, TheExecutableJudgesWholeRecordsAtTheBoundaries) {
    Board board;
    board.watch("TALLY.CFG");
    board.watch("PCBOARD.DAT");
    for (std::size_t length : {std::size_t{0}, kSecurityLevelOffset + 1, kRecordSize, 2 * kRecordSize,
                               3 * kRecordSize - 1, 3 * kRecordSize})
        expect_cut_judged(board, length, GetParam(), Runner::EXECUTABLE);
}

INSTANTIATE_TEST_SUITE_P(EveryLength, TruncatedUsersFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Adjust" : "Local");
                         });

// ----------------------------------------------------------------------
// Ratio configurations of junk.

// The whole file is junk, so its first line names no board configuration:
// the run stops with status 1 before it opens anything else.
TEST(JunkRatioConfiguration, RandomBytesNameNoBoard) {
    for (std::size_t size : {1u, 2u, 13u, 100u, 1000u, 4096u, 65536u, 1u << 20}) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
            Board board;
            write_file(board.config(), random_bytes(size, seed * 7919 + size));
            board.watch_inputs();
            for (const std::vector<std::string>& args : kBothModes) {
                Captured r = board.run(args);
                expect_refused(r);
                board.expect_unchanged();
            }
        }
    }
}

TEST(JunkRatioConfiguration, BinaryFilesNameNoBoard) {
    std::string elf = read_file(tallyman());
    const std::vector<std::pair<std::string, std::string>> junk = {
        {"an empty file", ""},
        {"a users file", all_users()},
        {"the executable", elf},
        {"64 KiB of NUL bytes", std::string(65536, '\0')},
        {"64 KiB of 0xFF", std::string(65536, '\xFF')},
        {"end-of-file marks", std::string(4096, '\x1A')},
        {"carriage returns only", std::string(4096, '\r')},
        {"line feeds only", std::string(4096, '\n')},
    };
    for (const auto& [what, bytes] : junk) {
        SCOPED_TRACE(what);
        Board board;
        write_file(board.config(), bytes);
        board.watch_inputs();
        for (const std::vector<std::string>& args : kBothModes) {
            Captured r = board.run(args);
            expect_refused(r);
            board.expect_unchanged();
        }
    }
}

TEST(JunkRatioConfiguration, OneEnormousLine) {
    for (bool random : {false, true}) {
        SCOPED_TRACE(random ? "random bytes" : "letters");
        Board board;
        write_file(board.config(), random ? random_bytes(10u << 20, 99, false) : std::string(10u << 20, 'A'));
        board.watch_inputs();
        Captured r = board.run({"TALLY.CFG", "/ADJUST"});
        expect_refused(r);
        board.expect_unchanged();
    }
}

// A board that is found, with junk after it: the rules are whatever the
// junk spells, the report is off. The run completes; in LOCAL mode nothing
// changes, in ADJUST mode at most the level byte of a record does.
TEST(JunkRatioConfiguration, JunkAfterTheBoardLine) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        for (std::size_t size : {50u, 4000u, 200000u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
            Board board;
            write_file(board.config(), "PCBOARD.DAT\r\nN\r\n" + random_bytes(size, seed * 31 + size));
            board.watch_inputs();
            Captured r = board.run({"TALLY.CFG"});
            expect_complete(r);
            board.expect_unchanged();

            r = board.run({"TALLY.CFG", "/ADJUST"});
            expect_complete(r);
            const std::string before = all_users();
            const std::string after = read_file(board.users());
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t k = 0; k < after.size(); ++k)
                if (k % kRecordSize != kSecurityLevelOffset) {
                    ASSERT_EQ(after[k], before[k]) << "byte " << k;
                }
            EXPECT_FALSE(std::filesystem::exists(board.path("REPORT.TXT"))) << "a report while it is off";
        }
    }
}

// Lines of 10 MiB make a file too large to read; a line near 1 MiB, where
// the loader reads it, one that cannot be read. After the stop line the
// same line is never read, and the run is complete.
TEST(JunkRatioConfiguration, EnormousLinesAfterTheBoardLine) {
    const std::string huge(10u << 20, '7');
    const std::string large((1u << 20) - 100, '7');
    std::string header = "PCBOARD.DAT\r\nN\r\n";
    for (int n = 3; n <= 13; ++n) header += "\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"two lines of 10 MiB", "PCBOARD.DAT\r\nN\r\n" + huge + "\r\n" + huge},
        {"a rule line near 1 MiB", header + large + "\r\n"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        Board board;
        write_file(board.config(), text);
        board.watch_inputs();
        for (const std::vector<std::string>& args : kBothModes) {
            Captured r = board.run(args);
            expect_cannot_open(r, "TALLY.CFG");
            EXPECT_LT(r.err.size(), 4096u) << "the message quotes the file";
            board.expect_unchanged();
        }
    }
    Board board;
    write_file(board.config(), header + "S\r\n" + large + "\r\n");
    board.watch_inputs();
    for (const std::vector<std::string>& args : kBothModes) {
        Captured r = board.run(args);
        expect_complete(r);
        board.expect_unchanged();  // no rule comes of it: nobody moves
    }
}

// ----------------------------------------------------------------------
// Board configurations of junk. Only LOCAL runs where line 29 is junk:
// the run opens whatever it names for writing.

TEST(JunkBoardConfiguration, RandomBytes) {
    for (std::size_t size : {1u, 100u, 5000u, 65536u, 1u << 20}) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
            Board board;
            write_file(board.path("PCBOARD.DAT"), random_bytes(size, seed * 104729 + size));
            board.watch_inputs();
            Captured r = board.run({"TALLY.CFG"});
            expect_refused(r);
            board.expect_unchanged();
        }
    }
}

TEST(JunkBoardConfiguration, BinaryFiles) {
    const std::vector<std::pair<std::string, std::string>> junk = {
        {"an empty file", ""},
        {"a users file", all_users()},
        {"the executable", read_file(tallyman())},
        {"64 KiB of NUL bytes", std::string(65536, '\0')},
        {"28 line feeds", std::string(28, '\n')},
    };
    for (const auto& [what, bytes] : junk) {
        SCOPED_TRACE(what);
        Board board;
        write_file(board.path("PCBOARD.DAT"), bytes);
        board.watch_inputs();
        Captured r = board.run({"TALLY.CFG"});
        expect_refused(r);
        board.expect_unchanged();
    }
}

// Too large to be read: named as a file that cannot be opened.
TEST(JunkBoardConfiguration, OneEnormousLineCannotBeRead) {
    Board board;
    write_file(board.path("PCBOARD.DAT"), std::string(10u << 20, 'U'));
    board.watch_inputs();
    Captured r = board.run({"TALLY.CFG", "/ADJUST"});
    expect_cannot_open(r, "PCBOARD.DAT");
    board.expect_unchanged();
}

// A line 29 too long to be read (in a file too large, or on its own) is
// no users path: the board configuration is named, nothing is opened.
TEST(JunkBoardConfiguration, EnormousLine29CannotBeRead) {
    for (std::size_t length : {std::size_t{10u << 20}, std::size_t{4097}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Board board;
        std::string text;
        for (int n = 1; n <= 28; ++n) text += "LINE\r\n";
        write_file(board.path("PCBOARD.DAT"), text + std::string(length, 'U') + "\r\n");
        board.watch_inputs();
        Captured r = board.run({"TALLY.CFG", "/ADJUST"});
        expect_cannot_open(r, "PCBOARD.DAT");
        board.expect_unchanged();
    }
}

// Junk on every line but 29, which names the users file: the run is
// complete and judges the callers as usual.
TEST(JunkBoardConfiguration, JunkAroundTheUsersLine) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Board board;
        std::string text;
        for (std::uint64_t n = 1; n <= 40; ++n)
            text += (n == 29 ? std::string("USERS") : random_bytes(seed * n % 300, seed * 1000 + n, false)) + "\r\n";
        write_file(board.path("PCBOARD.DAT"), text);
        board.watch("TALLY.CFG");
        board.watch("PCBOARD.DAT");
        Captured r = board.run({"TALLY.CFG", "/ADJUST"});
        expect_complete(r);
        board.expect_unchanged();
        std::string expected = all_users();
        for (std::size_t k = 0; k < std::size(kCallers); ++k)
            expected[k * kRecordSize + kSecurityLevelOffset] = static_cast<char>(kCallers[k].level_after);
        EXPECT_TRUE(read_file(board.users()) == expected);
    }
}

// ----------------------------------------------------------------------
// Paths that name a folder, a FIFO or a device, in each of the four
// places a run takes a path from.

enum class Role { RATIO_CONFIG, BOARD_CONFIG, USERS, REPORT };

const char* role_name(Role role) {
    switch (role) {
    case Role::RATIO_CONFIG: return "the ratio configuration";
    case Role::BOARD_CONFIG: return "the board configuration";
    case Role::USERS: return "the users file";
    case Role::REPORT: return "the report";
    }
    return "";
}

// Points the role at name; returns the arguments of the run and the name
// the message must show.
std::vector<std::string> aim(Board& board, Role role, const std::string& name, bool adjust) {
    std::vector<std::string> args = {"TALLY.CFG"};
    switch (role) {
    case Role::RATIO_CONFIG:
        args[0] = name;
        break;
    case Role::BOARD_CONFIG:
        write_file(board.config(), test::ratio_config_text(name, "Y", "REPORT.TXT", {}, {{"20", "10", "F", "3", "0"}}));
        break;
    case Role::USERS:
        write_file(board.path("PCBOARD.DAT"), test::board_config_text(name));
        break;
    case Role::REPORT:
        write_file(board.config(), test::ratio_config_text("PCBOARD.DAT", "Y", name, {}, {{"20", "10", "F", "3", "0"}}));
        break;
    }
    if (adjust) args.push_back("/ADJUST");
    return args;
}

const Role kRoles[] = {Role::RATIO_CONFIG, Role::BOARD_CONFIG, Role::USERS, Role::REPORT};

TEST(PathOfTheWrongKind, AFolder) {
    for (Role role : kRoles) {
        SCOPED_TRACE(role_name(role));
        Board board;
        test::make_folder(board.path("FOLDER"));
        write_file(board.path("FOLDER/INSIDE"), "kept");
        const std::vector<std::string> args = aim(board, role, "FOLDER", true);
        board.watch_inputs();
        board.watch("FOLDER");
        board.watch("FOLDER/INSIDE");
        expect_cannot_open(board.run(args), "FOLDER");
        board.expect_unchanged();
    }
}

TEST(PathOfTheWrongKind, AFifoWithNobodyAtTheOtherEnd) {
    for (Role role : kRoles) {
        SCOPED_TRACE(role_name(role));
        Board board;
        ASSERT_EQ(::mkfifo(board.path("FIFO").c_str(), 0666), 0);
        const std::vector<std::string> args = aim(board, role, "FIFO", true);
        board.watch_inputs();
        board.watch("FIFO");
        expect_cannot_open(board.run(args), "FIFO");
        board.expect_unchanged();
    }
}

// A symbolic link in the board's folder that points at a FIFO or a folder
// is refused just the same, and stays.
TEST(PathOfTheWrongKind, ALinkToAFifoOrAFolder) {
    for (Role role : kRoles) {
        for (const char* target : {"FIFO", "FOLDER"}) {
            SCOPED_TRACE(std::string(role_name(role)) + " -> " + target);
            Board board;
            ASSERT_EQ(::mkfifo(board.path("FIFO").c_str(), 0666), 0);
            test::make_folder(board.path("FOLDER"));
            ASSERT_EQ(::symlink(target, board.path("LINK").c_str()), 0);
            const std::vector<std::string> args = aim(board, role, "LINK", true);
            board.watch_inputs();
            board.watch("FIFO");
            board.watch("FOLDER");
            board.watch("LINK");
            expect_cannot_open(board.run(args), "LINK");
            board.expect_unchanged();
        }
    }
}

// What runs a command as an unprivileged user when the test runs as root
// (root may write anything); nothing otherwise.
std::vector<std::string> unprivileged_prefix() {
    if (::geteuid() != 0) return {};
    for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(setpriv, X_OK) == 0)
            return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    for (const char* runuser : {"/usr/sbin/runuser", "/sbin/runuser"})
        if (::access(runuser, X_OK) == 0) return {runuser, "-u", "nobody", "--"};
    return {"missing-setpriv"};
}

// Devices. As root a mistake could remove or replace the machine's own
// /dev/null, so root gets device nodes of its own in the board's folder
// (the same devices), or, where it may not make them, runs these cases as
// an unprivileged user, who cannot harm /dev.
struct Devices {
    std::string null_name;  // as the configuration spells it
    std::string zero_name;
    std::vector<std::string> watched;  // in the board's folder
    std::vector<std::string> prefix;   // of the command line
};

Devices make_devices(Board& board) {
    if (::geteuid() != 0) return {"/dev/null", "/dev/zero", {}, {}};
    if (::mknod(board.path("NULLDEV").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
        ::mknod(board.path("ZERODEV").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0)
        return {"NULLDEV", "ZERODEV", {"NULLDEV", "ZERODEV"}, {}};
    board.use_own_copy();
    ::chmod(board.folder().c_str(), 0777);
    ::chmod(board.users().c_str(), 0666);
    return {"/dev/null", "/dev/zero", {}, unprivileged_prefix()};
}

TEST(PathOfTheWrongKind, ADevice) {
    for (Role role : kRoles) {
        for (bool zero : {false, true}) {
            SCOPED_TRACE(std::string(role_name(role)) + (zero ? ": zero device" : ": null device"));
            Board board;
            const Devices devices = make_devices(board);
            ASSERT_FALSE(!devices.prefix.empty() && devices.prefix[0] == "missing-setpriv")
                << "running as root, with no way to make a device node or to drop the privilege";
            const std::string name = zero ? devices.zero_name : devices.null_name;
            // A users file in /dev would have its journal beside it, where
            // the user may not write: ADJUST is refused there, before the
            // users file is opened. LOCAL keeps no journal and opens it.
            const bool adjust = role != Role::USERS || name[0] != '/';
            const std::vector<std::string> args = aim(board, role, name, adjust);
            board.watch_inputs();
            for (const std::string& device : devices.watched) board.watch(device);
            // The ratio configuration's lines are read in upper case.
            std::string shown = name;
            if (role == Role::BOARD_CONFIG || role == Role::REPORT)
                std::transform(shown.begin(), shown.end(), shown.begin(),
                               [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
            expect_cannot_open(board.run(args, devices.prefix), shown);
            board.expect_unchanged();
            struct stat st {};
            const std::string real = name[0] == '/' ? name : board.path(name);
            ASSERT_EQ(::stat(real.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << real << " is no longer a device";
        }
    }
}

// ----------------------------------------------------------------------
// Files the running user may not write, run as an unprivileged user.

class Unprivileged : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = unprivileged_prefix();
        ASSERT_FALSE(!prefix.empty() && prefix[0] == "missing-setpriv")
            << "running as root, with neither setpriv nor runuser to drop the privilege";
        board.use_own_copy();
        ::chmod(board.folder().c_str(), 0777);
        for (const char* name : {"TALLY.CFG", "PCBOARD.DAT"}) ::chmod(board.path(name).c_str(), 0444);
    }
    Board board;
    std::vector<std::string> prefix;
};

TEST_F(Unprivileged, AWritableUsersFileIsAdjusted) {
    // Proves that the unprivileged user reaches the board at all.
    ::chmod(board.users().c_str(), 0666);
    Captured r = board.run({"TALLY.CFG", "/ADJUST"}, prefix);
    expect_complete(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(board.users())[kSecurityLevelOffset], 10);
}

// LOCAL only reads: it runs whole. ADJUST may not write: refused at the
// open, before the walk and before the report is made.
TEST_F(Unprivileged, AReadOnlyUsersFileIsWalkedInLocalAndNotOpenedInAdjust) {
    ::chmod(board.users().c_str(), 0444);
    board.watch_inputs();
    Captured adjust = board.run({"TALLY.CFG", "/ADJUST"}, prefix);
    expect_cannot_open(adjust, "USERS");
    EXPECT_NE(adjust.err.find("USERS: Permission denied"), std::string::npos) << adjust.err;
    EXPECT_EQ(adjust.out, "") << "the walk began";
    board.expect_unchanged();
    EXPECT_FALSE(std::filesystem::exists(board.path("REPORT.TXT")));

    Captured local = board.run({"TALLY.CFG"}, prefix);
    expect_complete(local);
    EXPECT_EQ(local.err, "");
    board.expect_unchanged();
    EXPECT_TRUE(std::filesystem::exists(board.path("REPORT.TXT")));
}

TEST_F(Unprivileged, AReportThatCannotBeCreatedStopsTheRunBeforeAnyWrite) {
    ::chmod(board.users().c_str(), 0666);
    // The user may not create the report: not even the folder's owner, as
    // an ordinary user running the test is.
    ::chmod(board.folder().c_str(), 0555);
    board.watch_inputs();
    Captured r = board.run({"TALLY.CFG"}, prefix);
    expect_cannot_open(r, "REPORT.TXT");
    board.expect_unchanged();
    // ADJUST's journal lies in the same folder, and is the first file that
    // cannot be made there.
    r = board.run({"TALLY.CFG", "/ADJUST"}, prefix);
    expect_cannot_open(r, board.path("USERS.TLJ"));
    board.expect_unchanged();
    ::chmod(board.folder().c_str(), 0755);
}

TEST_F(Unprivileged, AReadOnlyOldReportOfAnotherOwnerIsRefusedNotReplaced) {
    // The report is written in place; one the user may not write is not
    // swapped for a new file behind its owner's back.
    ::chmod(board.users().c_str(), 0666);
    write_file(board.path("REPORT.TXT"), "old report");
    ::chmod(board.path("REPORT.TXT").c_str(), 0444);
    board.watch_inputs();
    Captured r = board.run({"TALLY.CFG", "/ADJUST"}, prefix);
    expect_cannot_open(r, "REPORT.TXT");
    EXPECT_NE(r.err.find("REPORT.TXT: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(board.path("REPORT.TXT")), "old report");
    board.expect_unchanged();
}

// ----------------------------------------------------------------------
// Files that are not there at all.

TEST(MissingFile, EachIsNamedAndNothingIsWritten) {
    struct Case {
        const char* what;
        Role role;
        const char* name;
    };
    for (const Case& c : {Case{"ratio configuration", Role::RATIO_CONFIG, "NOSUCH.CFG"},
                          Case{"board configuration", Role::BOARD_CONFIG, "NOSUCH.DAT"},
                          Case{"users file", Role::USERS, "NOSUCH"},
                          Case{"report folder", Role::REPORT, "NOSUCH/REPORT.TXT"}}) {
        SCOPED_TRACE(c.what);
        Board board;
        const std::vector<std::string> args = aim(board, c.role, c.name, true);
        board.watch_inputs();
        expect_cannot_open(board.run(args), c.name);
        board.expect_unchanged();
    }
}

}  // namespace
}  // namespace tally::stress

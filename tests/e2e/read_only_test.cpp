// A users file Tally may only read, and on Windows one that another
// program holds open: LOCAL, which only reads, runs whole; ADJUST is
// refused before the walk, with the reason, and leaves every file as it
// was; a program that lets the file go within the wait is waited for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/board.h"
#include "os/file.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule = {"20", "10", "F", "3", "0"};

// Two callers move down (records 0 and 3), one up (record 2), one stays.
void write_board(Board& board) {
    board.rules = {kFilesRule};
    board.write({{"FIRST DOWN", 20, 1, 9, 0, 0},
                 {"STAYS", 20, 3, 3, 0, 0},
                 {"GOES UP", 10, 5, 5, 0, 0},
                 {"SECOND DOWN", 20, 2, 12, 0, 0}});
}

const char* const kDone = "Done: 4 callers, 2 moves down, 1 moves up, 0 left alone";

// ----------------------------------------------------------------------
// An account that may only read the users file

// Who is kept from writing it: the sysop's own read-only copy, or a file
// of another account's that the running one may read.
struct ReaderCase {
    const char* what;
    bool own_file;  // owned by the running account, mode 0444
};

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.what;
}

const ReaderCase kReaderCases[] = {
    {"AReadOnlyCopyOfItsOwn", true},
    {"AnotherAccountsFile", false},
};

constexpr uid_t kReader = 65534;  // nobody

class MayOnlyRead : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0 && !GetParam().own_file) GTEST_SKIP() << "another account's file needs root to make";
        // The report goes to a folder the reader may write; the board's
        // own folder and its files it may only read.
        board.report_path = "OUT/REPORT.TXT";
        write_board(board);
        make_folder(board.path("OUT"));
        ASSERT_EQ(::chmod(board.dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(board.path("OUT").c_str(), 0777), 0);
        if (::geteuid() == 0 && GetParam().own_file) {
            ASSERT_EQ(::chown(board.path("USERS").c_str(), kReader, kReader), 0);
        }
        ASSERT_EQ(::chmod(board.path("USERS").c_str(), GetParam().own_file ? 0444 : 0644), 0);
        before = board.users();
    }

    // The real executable, as the reader when the test runs as root.
    RunResult run_as_reader(const std::vector<std::string>& args) const {
        ProcessOptions options;
        if (::geteuid() == 0) {
            options.program = "setpriv";
            options.args = {"--reuid=" + std::to_string(kReader), "--regid=" + std::to_string(kReader),
                            "--clear-groups", tallyman_program()};
        }
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.working_dir = board.dir.path();
        return run_process(options);
    }

    Board board;
    std::string before;
};

// The same run as an account that may write everything, for comparison:
// a LOCAL run shows and reports the same whoever runs it.
RunResult local_run_on_a_writable_copy(const Board& original, std::string& report) {
    Board copy;
    copy.rules = original.rules;
    copy.report_path = original.report_path;
    copy.write({});
    write_file(copy.path("USERS"), original.users());
    make_folder(copy.path("OUT"));
    RunResult r = copy.run();
    report = read_file(copy.path("OUT/REPORT.TXT"));
    // The log names the board's folder.
    std::string::size_type at = 0;
    while ((at = r.out.find(copy.dir.path(), at)) != std::string::npos) {
        r.out.replace(at, copy.dir.path().size(), original.dir.path());
        at += original.dir.path().size();
    }
    return r;
}

TEST_P(MayOnlyRead, LocalRunsWholeAndReports) {
    const RunResult r = run_as_reader({"TALLY.CFG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(board.users() == before) << "the users file changed";
    ASSERT_TRUE(exists(board.path("OUT/REPORT.TXT"))) << "no report";
    std::string expected_report;
    const RunResult expected = local_run_on_a_writable_copy(board, expected_report);
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_NE(r.out.find(kDone), std::string::npos) << r.out;
    EXPECT_EQ(read_file(board.path("OUT/REPORT.TXT")), expected_report);
    EXPECT_FALSE(exists(board.path("USERS.TLJ")));
}

TEST_P(MayOnlyRead, AdjustIsRefusedBeforeTheWalkWithTheReason) {
    const RunResult r = run_as_reader({"TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read USERS: Permission denied\n");
    EXPECT_EQ(r.out.find("FIRST DOWN"), std::string::npos) << "the walk began: " << r.out;
    EXPECT_TRUE(board.users() == before) << "the users file changed";
    for (const char* name : {"USERS.TLJ", "USERS.TL1", "OUT/REPORT.TXT"})
        EXPECT_FALSE(exists(board.path(name))) << name << " was made";
    std::vector<std::string> names;
    ASSERT_TRUE(os::list_folder(board.dir.path(), names));
    EXPECT_EQ(names.size(), 4u) << "the board's folder holds more than TALLY.CFG, PCBOARD.DAT, USERS and OUT";
}

INSTANTIATE_TEST_SUITE_P(Accounts, MayOnlyRead, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& p) { return p.param.what; });

// ----------------------------------------------------------------------
// Windows, under Wine: tests/windows/run.sh names the helper that holds a
// file open as another program would (TALLY_WINDOWS_HOLD_FILE); without
// it the tallyman under test is no Windows build, and these are skipped.

const char* hold_file_program() {
    return std::getenv("TALLY_WINDOWS_HOLD_FILE");
}

#define SKIP_UNLESS_WINDOWS_BUILD()                                                         \
    if (hold_file_program() == nullptr) GTEST_SKIP() << "for the Windows build under Wine " \
                                                        "(tests/windows/run.sh)"

// The read-only attribute, which Wine shows for a file without write
// permission: LOCAL runs whole; ADJUST is refused naming the attribute,
// which the sysop may clear.
TEST(WindowsReadOnlyAttribute, LocalRunsWholeAndAdjustIsRefusedNamingIt) {
    SKIP_UNLESS_WINDOWS_BUILD();
    Board board;
    write_board(board);
    ASSERT_EQ(::chmod(board.path("USERS").c_str(), 0444), 0);
    const std::string before = board.users();

    const RunResult adjust = board.run({"/ADJUST"});
    EXPECT_EQ(adjust.status, 1);
    EXPECT_EQ(adjust.err, "Cannot Open/Read USERS: it has the read-only attribute\n");
    EXPECT_TRUE(board.users() == before);
    for (const char* name : {"USERS.TLJ", "USERS.TL1", "REPORT.TXT"})
        EXPECT_FALSE(exists(board.path(name))) << name << " was made";

    const RunResult local = board.run();
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.err, "");
    EXPECT_NE(local.out.find(kDone), std::string::npos) << local.out;
    EXPECT_TRUE(board.users() == before);
    EXPECT_TRUE(exists(board.path("REPORT.TXT")));
}

// The helper, holding path open: reading alone, sharing reading only
// ("read", a viewer that denies writing) or nothing ("none").
class Holder {
public:
    Holder(const std::string& path, const std::string& share) {
        ProcessOptions options;
        const char* wine = std::getenv("WINE");
        options.program = wine != nullptr && *wine != '\0' ? wine : "wine64";
        options.args = {hold_file_program(), path, share};
        options.stdio = {Stdio::pipe(), Stdio::pipe(), Stdio::pipe()};
        child_ = start_process(options);
        held_ = read_line() == "held";
    }
    ~Holder() { finish(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool held() const { return held_; }
    // Lets the file go ms from now, on its own.
    void release_after(int ms) {
        const std::string line = std::to_string(ms) + "\n";
        EXPECT_EQ(::write(child_.in_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Lets the file go now (if it has not), and ends.
    RunResult finish() {
        if (child_.pid < 0) return {};
        RunResult r = finish_process(child_);
        child_.pid = -1;
        return r;
    }

private:
    // One line of the helper's output; empty when it ends first or takes
    // longer than Wine takes to start a program.
    std::string read_line() {
        std::string line;
        const long long deadline = monotonic_us() + 60'000'000;
        while (line.empty() || line.back() != '\n') {
            const long long left_ms = (deadline - monotonic_us()) / 1000;
            if (left_ms <= 0) return {};
            pollfd readable{child_.out_fd, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left_ms)) != 1) return {};
            char c = 0;
            if (::read(child_.out_fd, &c, 1) != 1) return {};
            line += c;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

    Child child_;
    bool held_ = false;
};

// LOCAL opens the users file for reading alone and shares everything: a
// viewer that denies writing keeps it waiting not at all.
TEST(WindowsLocal, ReadsAUsersFileAViewerHoldsWithoutWaiting) {
    SKIP_UNLESS_WINDOWS_BUILD();
    Board board;
    write_board(board);
    const std::string before = board.users();
    Holder viewer(board.path("USERS"), "read");
    ASSERT_TRUE(viewer.held());
    const RunResult r = board.run();
    viewer.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.duration_us, os::kLockWaitMs * 1000LL) << "LOCAL waited for the viewer";
    EXPECT_TRUE(board.users() == before);
}

// Which file another program holds, in which mode the run opens it.
struct HeldCase {
    const char* what;
    const char* file;  // in the board's folder
    const char* share;
    bool adjust;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.what;
}

const HeldCase kHeldCases[] = {
    {"TheUsersFileByAViewerInAdjust", "USERS", "read", true},
    {"TheUsersFileByAnEditorInLocal", "USERS", "none", false},
    {"TheReportByAViewerInLocal", "REPORT.TXT", "read", false},
};

class WindowsSharing : public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override {
        SKIP_UNLESS_WINDOWS_BUILD();
        write_board(board);
        write_file(board.path("REPORT.TXT"), "last night's report");
        before = board.users();
    }
    // After TALLY.CFG, which Board::run puts first.
    std::vector<std::string> mode_args() const {
        return GetParam().adjust ? std::vector<std::string>{"/ADJUST"} : std::vector<std::string>{};
    }
    Board board;
    std::string before;
};

// Let go a moment after the run has started: the run waits for it and
// goes on as if nothing had held it. (Wine starts the run within a tenth
// of that moment; a run that does not wait is refused at once.)
TEST_P(WindowsSharing, AFileLetGoWithinTheWaitIsWaitedFor) {
    const HeldCase& c = GetParam();
    Holder holder(board.path(c.file), c.share);
    ASSERT_TRUE(holder.held());
    std::vector<std::string> args = {"TALLY.CFG"};
    for (const std::string& arg : mode_args()) args.push_back(arg);
    RunningTallyman running = start_tallyman(args, board.dir.path());
    holder.release_after(1500);
    const RunResult r = finish_tallyman(running);
    holder.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(kDone), std::string::npos) << r.out;
    EXPECT_NE(board.report(), "last night's report") << "the report was not written";
    std::string expected = before;
    if (c.adjust) {
        expected[0 * 400 + 107] = 10;
        expected[2 * 400 + 107] = 20;
        expected[3 * 400 + 107] = 10;
    }
    EXPECT_TRUE(board.users() == expected) << "the users file is not as the run should leave it";
}

// Held for longer than the wait: refused with the sentence that names the
// file, once the wait is over and not much later, with nothing written.
TEST_P(WindowsSharing, AFileHeldPastTheWaitIsRefusedNamingIt) {
    const HeldCase& c = GetParam();
    Holder holder(board.path(c.file), c.share);
    ASSERT_TRUE(holder.held());
    const RunResult r = board.run(mode_args());
    holder.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Cannot Open/Read ", 0), 0u) << r.err;
    const std::string sentence = std::string("another program has ") + c.file + " open without sharing it\n";
    EXPECT_GE(r.err.size(), sentence.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), sentence.size())), sentence) << r.err;
    EXPECT_GE(r.duration_us, (os::kLockWaitMs - 100) * 1000LL) << "refused before the wait was over";
    EXPECT_LT(r.duration_us, (os::kLockWaitMs + 10000) * 1000LL);
    EXPECT_TRUE(board.users() == before);
    EXPECT_EQ(board.report(), "last night's report");
    EXPECT_FALSE(exists(board.path("USERS.TLJ")));
}

// The last run's journal, held by a viewer that shares neither writing
// nor deleting, keeps it from being kept as USERS.TL1: waited for as any
// other file, and named once the wait is over. (What else the refused run
// leaves is for the journal's own tests.)
TEST(WindowsJournal, AJournalAViewerHoldsIsWaitedForThenNamed) {
    SKIP_UNLESS_WINDOWS_BUILD();
    Board board;
    write_board(board);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string journal = read_file(board.path("USERS.TLJ"));
    write_file(board.path("USERS"), before);
    {
        Holder viewer(board.path("USERS.TLJ"), "read");
        ASSERT_TRUE(viewer.held());
        const RunResult r = board.run({"/ADJUST"});
        viewer.finish();
        EXPECT_EQ(r.status, 1);
        const std::string sentence = "another program has USERS.TLJ open without sharing it\n";
        EXPECT_TRUE(r.err.size() >= sentence.size() && r.err.substr(r.err.size() - sentence.size()) == sentence)
            << r.err;
        EXPECT_GE(r.duration_us, (os::kLockWaitMs - 100) * 1000LL) << "refused before the wait was over";
        EXPECT_TRUE(board.users() == before);
        EXPECT_EQ(read_file(board.path("USERS.TLJ")), journal);
    }
    Holder viewer(board.path("USERS.TLJ"), "read");
    ASSERT_TRUE(viewer.held());
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    viewer.release_after(1500);
    const RunResult r = finish_tallyman(running);
    viewer.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(board.path("USERS.TL1")), journal) << "the last run's journal was not kept";
    EXPECT_FALSE(board.users() == before) << "nobody moved";
}

INSTANTIATE_TEST_SUITE_P(Held, WindowsSharing, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& p) { return p.param.what; });

}  // namespace
}  // namespace tally::test

// One writing run at a time per board, and nothing destroyed before a run
// is sure to go: two ADJUST runs, or an undo and an ADJUST run, never work
// on one board together; a run refused at any point before its journal
// takes its name leaves the report and both journals as they were; and no
// other file of the run is ever one of the journal's files.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/board.h"
#include "support/fixtures.h"
#include "support/process_watch.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule = {"20", "10", "F", "3", "0"};
const std::string kBystanderLine = "BYSTANDER                Bad Ratio (Security Adjusted)\n";
const std::string kBusy = "another Tally run is working on this board";

// The bystander's line in the log shows that the run has its journal and
// is about to wait for the victim, whose record the test holds as a node.
// The others move too, so that an undo has plenty to put back.
std::vector<Caller> callers_with_victim(std::size_t others) {
    std::vector<Caller> callers = {{"BYSTANDER", 20, 1, 9, 0, 0}, {"VICTIM", 20, 1, 9, 0, 0}};
    for (std::size_t i = 0; i < others; ++i)
        callers.push_back({"CALLER " + std::to_string(i), static_cast<std::uint8_t>(i % 2 == 0 ? 20 : 10), 1,
                           static_cast<std::uint16_t>(i % 3 == 0 ? 1 : 9), 0, 0});
    return callers;
}

// An ADJUST run that a node keeps waiting for the victim: its log shows
// that it has its journal and the bystander moved (a failure says what
// the log held instead).
::testing::AssertionResult has_its_journal_and_waits(const RunningTallyman& running) {
    std::string log;
    if (read_log_until(running.out_fd, kBystanderLine, log)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the run ended without the bystander's line: " << log;
}

// What a set of files holds: each one's bytes, or nothing when it is not there.
using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot snapshot(const Board& board, const std::vector<std::string>& names) {
    Snapshot files;
    for (const std::string& name : names)
        files[name] = exists(board.path(name)) ? std::optional(read_file(board.path(name))) : std::nullopt;
    return files;
}

const std::vector<std::string> kBoardFiles = {"USERS",     "REPORT.TXT", "USERS.TLJ", "USERS.TL1",
                                              "USERS.TLN", "USERS.TLK",  "TALLY.CFG", "PCBOARD.DAT"};

// The one line that refuses a run, naming the file of that name in the
// board's folder (as the system writes its path: "/" or "\" before it)
// and ending in why.
void expect_refusal_of(const std::string& name, const std::string& why, const RunResult& r) {
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string form = "Cannot Open/Read ";
    EXPECT_EQ(r.err.rfind(form, 0), 0u) << r.err;
    const std::string rest = name + ": " + why + "\n";
    ASSERT_GT(r.err.size(), form.size() + rest.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - rest.size()), rest) << r.err;
    const char separator = r.err[r.err.size() - rest.size() - 1];
    EXPECT_TRUE(separator == '/' || separator == '\\') << r.err;
}

// The refusal of a second run, with the first one's start time.
void expect_busy(const RunResult& r) {
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string start = "USERS.TLJ: " + kBusy + " (started ";
    const std::size_t at = r.err.find(start);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.size(), at + start.size() + std::string("2027-01-04T03:00:01Z)\n").size()) << r.err;
    EXPECT_EQ(r.err.rfind("Cannot Open/Read ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// Two ADJUST runs started together (a nightly event and a run by hand):
// the second is refused at once and touches nothing, the first goes on,
// and an undo afterwards puts back every move it made.
TEST(OneRunAtATime, ASecondAdjustRunIsRefusedAndTheFirstIsUndoneWhole) {
    Board board;
    board.rules = {kFilesRule, {"10", "5", "F", "9", "0"}};
    board.write(callers_with_victim(300));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), 1);
    RunningTallyman first = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_TRUE(has_its_journal_and_waits(first));
    ASSERT_TRUE(exists(board.path("USERS.TLK")));

    const Snapshot during = snapshot(board, kBoardFiles);
    const RunResult second = board.run({"/ADJUST"});
    expect_busy(second);
    EXPECT_EQ(snapshot(board, kBoardFiles), during) << "the refused run changed the board";

    node.release();
    const RunResult r = finish_tallyman(first);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(board.users(), before);
    EXPECT_FALSE(exists(board.path("USERS.TLK"))) << "the lock file goes with the run";

    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(board.users() == before) << "every move of the run put back";
}

// An undo kept waiting by a node's lock keeps the next ADJUST run out: the
// journal it puts back is the one it marks, and it can be undone no more.
TEST(OneRunAtATime, AnUndoWaitingForANodeKeepsAnAdjustRunOut) {
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(100));
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string journal = read_file(board.path("USERS.TLJ"));

    RecordLock node(board.path("USERS"), 1);
    RunningTallyman undo = start_tallyman({"TALLY.CFG", "/UNDO"}, board.dir.path());
    ASSERT_TRUE(soon([&] { return pauses(undo.pid); })) << "the undo never waited for the node";
    const RunResult adjust = board.run({"/ADJUST"});
    expect_busy(adjust);
    node.release();
    const RunResult r = finish_tallyman(undo);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(board.users() == before);

    const std::string marked = read_file(board.path("USERS.TLJ"));
    EXPECT_EQ(marked.substr(0, journal.size()), journal) << "the journal undone is the one marked";
    EXPECT_NE(marked.find("\nundone "), std::string::npos);
    EXPECT_FALSE(exists(board.path("USERS.TL1")));
    const RunResult again = board.run({"/UNDO"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("that run was undone already"), std::string::npos) << again.err;
}

// A run killed with SIGKILL lets its lock go with its process: the next
// night is not refused.
TEST(OneRunAtATime, ARunKilledOutrightLeavesNoLockBehind) {
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(10));
    RecordLock node(board.path("USERS"), 1);
    RunningTallyman killed = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_TRUE(has_its_journal_and_waits(killed));
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    EXPECT_EQ(finish_tallyman(killed).signal, SIGKILL);
    node.release();
    ASSERT_TRUE(exists(board.path("USERS.TLK"))) << "the file stays, its lock does not";

    const RunResult next = board.run({"/ADJUST"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(exists(board.path("USERS.TLK")));
    // The killed run's journal is kept as the one before.
    EXPECT_EQ(read_file(board.path("USERS.TL1")).find("TALLY JOURNAL 1\n"), 0u);
}

// LOCAL takes no lock and never waits for one: a preview while the night's
// run works is answered at once.
TEST(OneRunAtATime, LocalRunsBesideAnAdjustRun) {
    Board board;
    board.rules = {kFilesRule};
    board.report_switch = "N";
    board.write(callers_with_victim(10));
    RecordLock node(board.path("USERS"), 1);
    RunningTallyman adjust = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_TRUE(has_its_journal_and_waits(adjust));
    const RunResult local = board.run();
    EXPECT_EQ(local.status, 0) << local.err;
    node.release();
    EXPECT_EQ(finish_tallyman(adjust).status, 0);
}

// A report is written by one run at a time: a LOCAL preview with the
// report on, started while the night's run writes it, is refused and
// leaves the night's report whole.
TEST(OneRunAtATime, AReportAnotherRunWritesIsRefused) {
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(100));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), 1);
    RunningTallyman adjust = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_TRUE(has_its_journal_and_waits(adjust));
    const RunResult local = board.run();
    EXPECT_EQ(local.status, 1) << local.err;
    EXPECT_EQ(local.err, "Cannot Open/Read REPORT.TXT: another Tally run is writing this report\n");
    node.release();
    ASSERT_EQ(finish_tallyman(adjust).status, 0);
    // The night's report as a run alone writes it: its header and a line
    // per move, nothing cut or written over.
    const std::string users = board.users();
    std::size_t moved = 0;
    for (std::size_t at = 107; at < users.size(); at += 400) moved += users[at] != before[at];
    EXPECT_GT(moved, 50u);
    EXPECT_EQ(board.report().size(), 569u + moved * 81u);
    const RunResult after = board.run();
    EXPECT_EQ(after.status, 0) << "the report is free again once the run is over: " << after.err;
}

// A board whose last two nights left a journal each and a report, with
// its callers back where they were, so that the next run would move them.
struct NightsBefore {
    Board board;
    Snapshot kept;

    NightsBefore() {
        board.rules = {kFilesRule};
        board.write(callers_with_victim(200));
        const std::string users = board.users();
        EXPECT_EQ(board.run({"/ADJUST"}).status, 0);
        write_file(board.path("USERS.TL1"), "the night before's journal\n");
        write_file(board.path("USERS"), users);
        kept = snapshot(board, kBoardFiles);
        EXPECT_GT(kept["REPORT.TXT"]->size(), 1000u);
    }
};

// A folder or anything but a file at a journal's name is nobody's journal:
// it is not moved, and the run is refused before anything is written.
TEST(JournalApart, AFolderAtAJournalsNameIsRefusedNotMoved) {
    for (const char* name : {"USERS.TLJ", "USERS.TL1"}) {
        SCOPED_TRACE(name);
        NightsBefore night;
        Board& board = night.board;
        std::filesystem::remove(board.path(name));
        make_folder(board.path(name));
        write_file(board.path(name) + "/inside", "the sysop's");
        std::vector<std::string> files = {"USERS", "REPORT.TXT", "USERS.TLJ", "USERS.TL1", "USERS.TLN", "USERS.TLK"};
        files.erase(std::find(files.begin(), files.end(), name));
        const Snapshot kept = snapshot(board, files);
        const RunResult r = board.run({"/ADJUST"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + " is a folder\n"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(board, files), kept);
        EXPECT_EQ(read_file(board.path(name) + "/inside"), "the sysop's");
    }
}

// The one line of a refusal: the form, the reason, the path named once
// (not again as the start of the reason).
void expect_one_refusal_line(const RunResult& r, const std::string& reason) {
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("Cannot Open/Read ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": " + reason + "\n"), std::string::npos) << r.err;
    const std::size_t colon = r.err.find(": ");
    const std::string name = r.err.substr(17, colon - 17);
    EXPECT_NE(r.err.substr(colon + 2, name.size() + 2), name + ": ") << r.err;
}

RunResult run_limited(const Board& board, long long file_size_limit, long long open_files_limit) {
    ProcessOptions options;
    options.args = {"TALLY.CFG", "/ADJUST"};
    options.working_dir = board.dir.path();
    options.file_size_limit = file_size_limit;
    options.open_files_limit = open_files_limit;
    // A file grown past its limit is refused by the write, not by a signal
    // that would kill the run.
    options.ignored_signals = {SIGXFSZ};
    return run_process(options);
}

// Refused for want of room before the journal's header is on the disk:
// the report, both journals and the users file are as they were, and
// nothing of the run is left.
TEST(NothingDestroyed, ARunRefusedForRoomLeavesEveryFileAsItWas) {
    for (const long long limit : {0LL, 100LL}) {
        SCOPED_TRACE(limit);
        NightsBefore night;
        const RunResult r = run_limited(night.board, limit, -1);
        expect_one_refusal_line(r, "File too large");
        EXPECT_EQ(snapshot(night.board, kBoardFiles), night.kept);
    }
}

// A small file system of its own, mounted for the test where the test may
// mount one (as root); unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : folder_(folder) {
        make_folder(folder_);
        if (::geteuid() != 0) return;
        ProcessOptions options;
        options.program = "mount";
        options.args = {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder_};
        mounted_ = run_process(options).status == 0;
    }
    ~SmallDisk() {
        if (!mounted_) return;
        ProcessOptions options;
        options.program = "umount";
        options.args = {folder_};
        run_process(options);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// The disk itself full, as a night finds it: the same as a file size limit.
TEST(NothingDestroyed, ARunRefusedOnAFullDiskLeavesEveryFileAsItWas) {
    TempDir dir;
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted here";
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(20));
    const std::string users = board.users();
    // The board on the small disk, its last night's files there too.
    for (const char* name : {"TALLY.CFG", "PCBOARD.DAT", "USERS"})
        write_file(dir.file("disk/") + name, read_file(board.path(name)));
    ASSERT_EQ(run_tallyman({"TALLY.CFG", "/ADJUST"}, dir.file("disk")).status, 0);
    write_file(dir.file("disk/USERS.TL1"), "the night before's journal\n");
    write_file(dir.file("disk/USERS"), users);
    Snapshot kept;
    for (const std::string& name : kBoardFiles) {
        const std::string path = dir.file("disk/") + name;
        kept[name] = exists(path) ? std::optional(read_file(path)) : std::nullopt;
    }
    // Whatever room is left is filled.
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::open(dir.file("disk/filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) break;
        const std::string block(1024, 'x');
        const bool full = ::write(fd, block.data(), block.size()) < static_cast<ssize_t>(block.size());
        ::close(fd);
        if (full) break;
    }
    const RunResult r = run_tallyman({"TALLY.CFG", "/ADJUST"}, dir.file("disk"));
    expect_one_refusal_line(r, "No space left on device");
    for (const std::string& name : kBoardFiles) {
        const std::string path = dir.file("disk/") + name;
        EXPECT_EQ(exists(path) ? std::optional(read_file(path)) : std::nullopt, kept[name]) << name;
    }
}

// Refused for want of descriptors at each open in turn, from the fewest
// with which the program starts at all up to the first that lets the run
// go: every refusal leaves every file as it was.
TEST(NothingDestroyed, ARunRefusedForDescriptorsLeavesEveryFileAsItWas) {
    int refusals = 0;
    for (long long limit = 3; limit < 32; ++limit) {
        SCOPED_TRACE(limit);
        NightsBefore night;
        const RunResult r = run_limited(night.board, -1, limit);
        if (r.status == 0) break;
        // Fewer than the system's loader needs: the program never started.
        if (r.status == 127) continue;
        expect_one_refusal_line(r, "Too many open files");
        EXPECT_EQ(snapshot(night.board, kBoardFiles), night.kept);
        ++refusals;
    }
    EXPECT_GE(refusals, 3) << "the users file, the report and the journal each refused once";
}

// A run that reaches its journal installs it and only then cuts the
// report: the night before's journal is kept as .TL1, whole.
TEST(NothingDestroyed, TheJournalOfTheNightBeforeIsKeptWholeOnceTheRunGoes) {
    NightsBefore night;
    const RunResult r = night.board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(night.board.path("USERS.TL1")), *night.kept["USERS.TLJ"]);
    EXPECT_FALSE(exists(night.board.path("USERS.TLN")));
}

// A fresh journal left by a run killed before it installed its own is
// removed: it was never any run's journal.
TEST(NothingDestroyed, AFreshJournalLeftByAKilledRunIsRemoved) {
    NightsBefore night;
    write_file(night.board.path("USERS.TLN"), "TALLY JOURNAL 1\nusers 0 /cut/short\n");
    const RunResult r = night.board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(night.board.path("USERS.TLN")));
    EXPECT_EQ(read_file(night.board.path("USERS.TL1")), *night.kept["USERS.TLJ"]);
    EXPECT_EQ(read_file(night.board.path("USERS.TLJ")).rfind("TALLY JOURNAL 1\nusers 80800 ", 0), 0u);
}

// The report can never be one of the journal's files, by name (in any
// letter case, whether it is there yet or not) or by a hard link: in
// LOCAL mode too, refused before anything is written.
TEST(JournalApart, TheReportIsNeverAJournalFile) {
    struct Case {
        const char* report;
        const char* link_to;  // the report is made a hard link to this first
    };
    const Case cases[] = {
        {"USERS.TLJ", nullptr}, {"USERS.TL1", nullptr},
        {"USERS.TLN", nullptr}, {"USERS.TLK", nullptr}, {"NIGHT.RPT", "USERS.TLJ"},
        {"OLD.RPT", "USERS.TL1"},
    };
    for (const char* mode : {"", "/ADJUST"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.report) + " " + mode);
            NightsBefore night;
            Board& board = night.board;
            board.report_path = c.report;
            board.write_config();
            if (c.link_to != nullptr) {
                ASSERT_EQ(::link(board.path(c.link_to).c_str(), board.path(c.report).c_str()), 0);
            }
            const Snapshot kept = snapshot(board, kBoardFiles);
            const RunResult r = board.run(std::string(mode).empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{mode});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind(std::string("Cannot Open/Read ") + c.report + ": the report is ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("where this program keeps"), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(board, kBoardFiles), kept);
            if (c.link_to != nullptr) {
                EXPECT_EQ(read_file(board.path(c.report)), *kept.at(c.link_to));
            }
        }
    }
}

// Names are compared as the board sees them, without regard to letter
// case: beside a users file stored as "users", a report at USERS.TLJ is
// the journal's name too (the journal is "users.TLJ").
TEST(JournalApart, AReportNamedAsTheJournalInOtherLettersIsRefused) {
    Board board;
    board.rules = {kFilesRule};
    board.report_path = "USERS.TL1";
    board.write(callers_with_victim(10));
    ASSERT_EQ(::rename(board.path("USERS").c_str(), board.path("users").c_str()), 0);
    const std::string users = read_file(board.path("users"));
    const RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Cannot Open/Read USERS.TL1: the report is where this program keeps the journal of the run before\n");
    EXPECT_FALSE(exists(board.path("USERS.TL1")));
    EXPECT_FALSE(exists(board.path("users.TLJ")));
    EXPECT_EQ(read_file(board.path("users")), users);
}

// Nor may the users file or a configuration be one: line 29 naming the
// journal, the ratio configuration kept where the last run's journal is.
TEST(JournalApart, NoFileTheRunReadsIsAJournalFile) {
    {
        SCOPED_TRACE("users file at the journal's name");
        Board board;
        board.rules = {kFilesRule};
        board.users_line = "USERS.TLJ";
        board.write(callers_with_victim(10));
        ::rename(board.path("USERS").c_str(), board.path("USERS.TLJ").c_str());
        const std::string users = read_file(board.path("USERS.TLJ"));
        for (const char* mode : {"", "/ADJUST"}) {
            const RunResult r = board.run(std::string(mode).empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{mode});
            expect_refusal_of("USERS.TLJ", "the users file is where this program keeps the journal of this board's runs", r);
            EXPECT_EQ(read_file(board.path("USERS.TLJ")), users);
            EXPECT_FALSE(exists(board.path("USERS.TL1")));
        }
    }
    {
        SCOPED_TRACE("ratio configuration at .TL1");
        Board board;
        board.rules = {kFilesRule};
        board.write(callers_with_victim(10));
        ::rename(board.path("TALLY.CFG").c_str(), board.path("USERS.TL1").c_str());
        const std::string config = read_file(board.path("USERS.TL1"));
        const std::string users = board.users();
        for (const char* mode : {"", "/ADJUST"}) {
            RunResult r = run_tallyman(std::string(mode).empty() ? std::vector<std::string>{"USERS.TL1"}
                                                                 : std::vector<std::string>{"USERS.TL1", mode},
                                       board.dir.path());
            expect_refusal_of("USERS.TL1", "the ratio configuration is where this program keeps the journal of the run before",
                              r);
            EXPECT_EQ(read_file(board.path("USERS.TL1")), config);
            EXPECT_TRUE(board.users() == users);
            EXPECT_FALSE(exists(board.path("USERS.TLJ")));
        }
    }
}

// The lock file is this program's or nothing: a folder or a hard link to
// the users file there is refused, and what it names is untouched.
void expect_lock_file_refused(const std::string& what, const std::string& reason) {
    SCOPED_TRACE(what);
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(10));
    TempDir outside;
    const std::string target = outside.file("precious");
    write_file(target, "precious bytes");
    const std::string lock = board.path("USERS.TLK");
    int made = 0;
    if (what == "a link to a file outside") made = ::symlink(target.c_str(), lock.c_str());
    if (what == "a dangling link") made = ::symlink(outside.file("nothing").c_str(), lock.c_str());
    if (what == "a folder") make_folder(lock);
    if (what == "a hard link to the users file") made = ::link(board.path("USERS").c_str(), lock.c_str());
    ASSERT_EQ(made, 0);
    const std::string users = board.users();
    const RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Cannot Open/Read ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("USERS.TLJ: "), std::string::npos) << "named as the journal's: " << r.err;
    const std::string rest = "USERS.TLK " + reason + "\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), rest.size())), rest) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(board.users() == users);
    EXPECT_EQ(read_file(target), "precious bytes");
    EXPECT_FALSE(exists(outside.file("nothing")));
    EXPECT_FALSE(exists(board.path("USERS.TLJ")));
    EXPECT_FALSE(exists(board.path("REPORT.TXT"))) << "refused before the report was made";
}

TEST(JournalApart, ALockFileThatIsNotOursIsRefused) {
    expect_lock_file_refused("a folder", "is a folder");
    expect_lock_file_refused("a hard link to the users file",
                             "is one of the board's own files, not a lock file of this program");
}

// A symbolic link there, to a file or to nothing, is never followed.
TEST(JournalApart, ASymbolicLinkAtTheLockFilesNameIsRefused) {
    expect_lock_file_refused("a link to a file outside", "is a link, not a lock file of this program");
    expect_lock_file_refused("a dangling link", "is a link, not a lock file of this program");
}

// A cascade that ends at the level read writes nothing, and the journal
// neither lists it nor counts it.
TEST(JournalCounts, ACascadeBackToTheLevelReadIsNeitherListedNorCounted) {
    Board board;
    // Down from 20 to 10 by files, and back up from 10 to 20 by bytes.
    board.rules = {kFilesRule, {"20", "10", "B", "9", "0"}};
    board.write({{"ROUND TRIP", 20, 1, 9, 1e6, 2e6}, {"DOWN", 20, 1, 9, 1e6, 9e7}});
    const std::string before = board.users();
    const RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string journal = read_file(board.path("USERS.TLJ"));
    EXPECT_EQ(journal.find("ROUND TRIP"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\n1 20 10 DOWN\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\nend 1 moves written, 0 left alone\n"), std::string::npos) << journal;
    EXPECT_EQ(board.users()[107], before[107]);
}

// A walk stopped by a signal while it waits for a node leaves callers of
// the block queued and not acted on: the journal says so of every one of
// them, so that it lists as written exactly the levels the users file got,
// and an undo puts back exactly those.
TEST(JournalCounts, MovesQueuedWhenTheWalkStopsAreJournalledAsLeftAlone) {
    Board board;
    board.rules = {kFilesRule};
    constexpr std::size_t kCallers = 2000;
    constexpr std::size_t kHeld = 1500;
    board.write(std::vector<Caller>(kCallers, Caller{"CALLER", 20, 1, 9, 0, 0}));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), kHeld);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_TRUE(soon([&] { return pauses(running.pid); })) << "the run never waited for the node";
    ::kill(running.pid, SIGTERM);
    const RunResult r = finish_tallyman(running);
    node.release();
    ASSERT_EQ(r.status, 128 + SIGTERM) << r.err;

    const std::string users = board.users();
    std::map<std::size_t, bool> listed;  // record -> said to be left alone
    std::size_t end_lines = 0;
    std::string end_line;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             const std::string journal = read_file(board.path("USERS.TLJ"));
             for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
                 lines.push_back(journal.substr(at, end - at));
             return lines;
         }()) {
        if (line.rfind("left alone ", 0) == 0) {
            const std::size_t record = std::stoul(line.substr(11));
            ASSERT_TRUE(listed.count(record)) << "left alone before its move: " << line;
            listed[record] = true;
        } else if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            listed[std::stoul(line)] = false;
        } else if (line.rfind("end ", 0) == 0) {
            ++end_lines;
            end_line = line;
        }
    }
    std::size_t left_alone = 0;
    for (const auto& [record, alone] : listed) left_alone += alone;
    EXPECT_EQ(end_line, "end " + std::to_string(kHeld) + " moves written, " + std::to_string(left_alone) + " left alone");
    EXPECT_EQ(end_lines, 1u);
    EXPECT_GT(listed.size(), kHeld + 1) << "the rest of the held caller's block was queued";
    for (std::size_t record = 0; record < kCallers; ++record) {
        const bool written = users[record * 400 + 107] == 10;
        EXPECT_EQ(written, record < kHeld) << record;
        const auto it = listed.find(record);
        if (it == listed.end()) {
            EXPECT_FALSE(written) << "written without its line: " << record;
        } else {
            EXPECT_EQ(!it->second, written) << "the journal says otherwise of record " << record;
        }
    }
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("Undone: " + std::to_string(kHeld) + " callers put back, 0 left alone"), std::string::npos)
        << undo.out.substr(undo.out.size() > 300 ? undo.out.size() - 300 : 0);
    EXPECT_TRUE(board.users() == before);
}

// The journal's names are moved and replaced themselves, never what a
// link there leads to: a link at .TLJ becomes .TL1, one at .TL1 is
// replaced, and the files they named are untouched.
TEST(JournalApart, LinksAtTheJournalsNamesAreMovedNotFollowed) {
    Board board;
    board.rules = {kFilesRule};
    board.write(callers_with_victim(10));
    TempDir outside;
    write_file(outside.file("a"), "outside a");
    write_file(outside.file("b"), "outside b");
    ASSERT_EQ(::symlink(outside.file("a").c_str(), board.path("USERS.TLJ").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("b").c_str(), board.path("USERS.TL1").c_str()), 0);
    const RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(outside.file("a")), "outside a");
    EXPECT_EQ(read_file(outside.file("b")), "outside b");
    char target[256] = {};
    ASSERT_GT(::readlink(board.path("USERS.TL1").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), outside.file("a"));
    struct stat st {};
    ASSERT_EQ(::lstat(board.path("USERS.TLJ").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace tally::test

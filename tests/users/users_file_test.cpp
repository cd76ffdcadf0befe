// The users file: block reading, write-back of levels under the board's
// record locks, and what is refused. Every test works on real files in a
// temporary folder; the concurrency tests let a second process play the
// board's node, holding the record lock the way DOSEMU (open-file-
// description locks) and DOSBox-X (classic POSIX locks) pass it on.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/fixtures.h"
#include "support/process_watch.h"
#include "os/signals.h"
#include "users/users_file.h"
#include "users/users_test_support.h"

namespace tally {

namespace {

using test::Caller;
using test::numbered_callers;
using test::record_bytes;
using test::read_file;
using test::TempDir;
using test::write_file;

// ----------------------------------------------------------------------
// Helpers


// The users file as the board would hold it, with what the test changes in
// it byte by byte.
// Reads as the file itself does, and lets a test act on the open file at
// the next read (make the descriptor one for reading alone, try a write).
class ActAtRead : public UsersReader {
public:
    std::function<void(os::File&)> at_next_read;

    std::ptrdiff_t read_at(os::File& file, void* buffer, std::size_t size, std::uint64_t offset) override {
        if (at_next_read) {
            const std::function<void(os::File&)> act = std::move(at_next_read);
            at_next_read = nullptr;
            act(file);
        }
        return file.read_at(buffer, size, offset);
    }
};

// How a test opens the file: for reading alone as LOCAL does, or for
// reading and writing as ADJUST does.
enum class Mode { LOCAL, ADJUST };

// The users file as the board would hold it, with what the test changes in
// it byte by byte. options are the open's (set before open); the waits'
// callbacks may be set at any time; ref is the record delivered last.
struct Board {
    TempDir dir;
    std::string path = dir.file("USERS");
    std::string bytes;
    UsersFile users;
    ActAtRead reader;
    // Reads straight from the file, with no stand-in: a test that counts
    // the process's system calls counts the walk's alone (a sanitizer's
    // check of the stand-in's first call makes one of its own).
    bool direct_reads = false;
    UsersOptions options;
    RecordRef ref;
    std::function<void()> before_wait;
    std::function<void()> during_wait;
    std::function<void()> after_wait;
    std::optional<LockWait> last_wait;  // what before_wait was told last

    explicit Board(std::string contents) : bytes(std::move(contents)) { write_file(path, bytes); }

    void open(Mode mode) { open_at(path, mode); }

    void open_at(const std::string& at, Mode mode) {
        std::string why;
        ASSERT_TRUE(try_open_at(at, mode, why)) << why;
    }

    bool try_open_at(const std::string& at, Mode mode, std::string& why) {
        options.for_writing = mode == Mode::ADJUST;
        options.reader = direct_reads ? nullptr : &reader;
        users.set_waits({[this](const LockWait& wait) {
                             last_wait = wait;
                             if (before_wait) before_wait();
                         },
                         [this] {
                             if (during_wait) during_wait();
                         },
                         [this] {
                             if (after_wait) after_wait();
                         }});
        return users.open(at, options, why);
    }

    bool next(UserRecord& user) { return users.next(user, ref); }
    bool next(UserView& user) { return users.next(user, ref); }
    WriteBack write(std::uint8_t final_level) { return users.write_level(ref, final_level); }
};

#ifndef _WIN32
// Runs body in a child process and returns its exit status (or 128 +
// signal), so that limits set there stay there.
template <typename Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Reads records until the one at index arrives; false if the file ends first.
bool read_up_to(Board& board, UserRecord& user, std::size_t index) {
    for (std::size_t i = 0; i <= index; ++i)
        if (!board.next(user)) return false;
    return true;
}

// Writes bytes at offset through an open of our own, as another program would.
void poke(const std::string& path, std::uint64_t offset, const std::string& bytes) {
#ifdef _WIN32
    os::File file;
    ASSERT_TRUE(file.open_regular_for_reading_and_writing(path));
    ASSERT_TRUE(file.write_all_at(bytes.data(), bytes.size(), offset));
#else
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
#endif
}

// A node's lock on a record, taken in this process through an open of its
// own (an open-file-description lock conflicts with ours all the same),
// held until destroyed.
#ifdef _WIN32
// (Windows: the lock of a handle of its own, LockFileEx.)
class HeldRecord {
public:
    HeldRecord(const std::string& path, std::uint64_t record) {
        locked_ = file_.open_regular_for_reading_and_writing(path) &&
                  file_.lock_range(record * kRecordSize, kRecordSize, 0) == os::LockResult::LOCKED;
    }
    bool locked() const { return locked_; }

private:
    os::File file_;
    bool locked_ = false;
};
#else
class HeldRecord {
public:
    HeldRecord(const std::string& path, std::uint64_t record) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(record * kRecordSize);
        lock.l_len = static_cast<off_t>(kRecordSize);
        locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~HeldRecord() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};
#endif

std::string u16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::size_t level_offset(std::size_t record) {
    return record * kRecordSize + kSecurityLevelOffset;
}

// ----------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* what;
    int records;
    std::size_t trailing;  // bytes after the last whole record
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.what;
}

class ReadWalk : public ::testing::TestWithParam<ReadCase> {};

// Both forms: the copy, and the view into the read buffer (a record that
// straddles two reads is seen put together).
template <typename Record>
void walk_and_compare(Board& board, int records) {
    board.open(Mode::LOCAL);
    Record user;
    for (int i = 0; i < records; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i;
        ASSERT_EQ(record_bytes(user), board.bytes.substr(static_cast<std::size_t>(i) * kRecordSize, kRecordSize))
            << "record " << i;
        ASSERT_EQ(board.ref.number(), static_cast<std::uint64_t>(i));
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_FALSE(board.next(user)) << "the end stays the end";
    EXPECT_FALSE(board.users.failed());
    EXPECT_TRUE(board.users.failure().empty());
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

TEST_P(ReadWalk, DeliversEveryWholeRecordExactlyAsStoredThenEnds) {
    const ReadCase& c = GetParam();
    Board board(test::users_file_bytes(numbered_callers(c.records)) + std::string(c.trailing, '\x5A'));
    {
        SCOPED_TRACE("copied");
        walk_and_compare<UserRecord>(board, c.records);
    }
    {
        SCOPED_TRACE("viewed");
        walk_and_compare<UserView>(board, c.records);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadWalk,
    ::testing::Values(ReadCase{"Empty", 0, 0}, ReadCase{"OnlyAPartRecord", 0, 399}, ReadCase{"OneRecord", 1, 0},
                      ReadCase{"TwoAndAHalf", 2, 200},  // 1000 bytes
                      ReadCase{"FortyRecordsEndBeforeTheBlock", 40, 0},
                      ReadCase{"RecordFortyStraddlesTheFirstBlock", 41, 0},
                      ReadCase{"PartRecordInTheSecondBlock", 41, 399},
                      ReadCase{"ManyBlocksExactMultiple", 250, 0},  // 100,000 bytes, several straddles
                      ReadCase{"ManyBlocksWithTail", 250, 1},
                      // Records straddle the ends of the reads: at 128 KiB, 327 (130,800..131,199) and 655.
                      ReadCase{"RecordsStraddleTwoReads", static_cast<int>(2 * kUsersReadSize / kRecordSize + 20), 0},
                      ReadCase{"EndsInsideAStraddlingRecord", static_cast<int>(kUsersReadSize / kRecordSize), 399},
                      // 400 and every power of two from 128 meet at 25 x 131,072 bytes: a record ends a read.
                      ReadCase{"EndsAtTheEndOfARead", 8192, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return p.param.what; });

TEST(UsersFileRead, FetchesTheFileInAlignedWindows) {
    Board board(test::users_file_bytes(numbered_callers(700)));  // 280,000 bytes
    board.open(Mode::ADJUST);
    UserRecord user;
    std::vector<std::uint64_t> blocks;
    while (board.next(user)) {
        if (blocks.empty() || blocks.back() != board.users.window_offset()) blocks.push_back(board.users.window_offset());
        // Write-backs do not drop the read-ahead.
        ASSERT_EQ(board.write(1), WriteBack::WRITTEN);
    }
    EXPECT_EQ(blocks, (std::vector<std::uint64_t>{0, 131072, 262144}));
}

TEST(UsersFileRead, RecordsAddedByTheBoardDuringTheWalkAreReadToo) {
    Board board(test::users_file_bytes(numbered_callers(3)));
    board.open(Mode::LOCAL);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    // The block ended short at the end of the file; a new caller appended
    // since must not be skipped.
    const std::string added = record_bytes(test::make_record({"NEW CALLER", 20}, 99));
    poke(board.path, 3 * kRecordSize, added);
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(record_bytes(user), added);
    EXPECT_FALSE(board.next(user));
}

// ----------------------------------------------------------------------
// Opening

// Not on Windows, these three: FIFOs, symbolic links, /dev/null and
// strerror's texts; another user in a child made by fork
// (tests/windows/excluded.txt).
#ifndef _WIN32
TEST(UsersFileOpen, RefusesWhatIsNoRegularFileAndSaysWhy) {
    TempDir dir;
    const std::string folder = dir.file("FOLDER");
    test::make_folder(folder);
    const std::string fifo = dir.file("FIFO");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string dangling = dir.file("LINK");
    ASSERT_EQ(::symlink(dir.file("NOWHERE").c_str(), dangling.c_str()), 0);

    const std::vector<std::pair<std::string, int>> cases = {
        {dir.file("MISSING"), ENOENT}, {folder, EISDIR}, {fifo, EINVAL}, {dangling, ENOENT}, {"/dev/null", EINVAL}};
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        UsersFile users;
        std::string why;
        // A FIFO must not hang the open: there is no writer at its far end.
        EXPECT_FALSE(users.open(path, UsersOptions{}, why));
        EXPECT_FALSE(users.is_open());
        // The reason alone: the run names the file itself.
        EXPECT_EQ(why, std::strerror(error));
    }
}

// LOCAL only reads, so a file its user may only read is walked whole;
// ADJUST is refused at the open, with the system's reason, before any
// record is read. (The owner's write bit does not matter to a user who
// owns the file and may only read it: nobody, in a child.)
TEST(UsersFileOpen, AReadOnlyFileIsWalkedInLocalAndRefusedInAdjust) {
    for (Mode mode : {Mode::LOCAL, Mode::ADJUST}) {
        for (mode_t permissions : {mode_t{0444}, mode_t{0644}}) {
            SCOPED_TRACE(std::string(mode == Mode::LOCAL ? "LOCAL " : "ADJUST ") + std::to_string(permissions));
            Board board(test::users_file_bytes(numbered_callers(45)));
            ASSERT_EQ(::chmod(board.dir.path().c_str(), 0755), 0);
            // Root may write any file: the file is root's, and nobody
            // tries to open it.
            ASSERT_EQ(::chmod(board.path.c_str(), permissions), 0);
            const bool readable_only = ::geteuid() == 0 || (permissions & 0200) == 0;
            const bool opens = mode == Mode::LOCAL || !readable_only;
            int status = in_child([&board, mode, opens] {
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
                std::string why;
                const bool opened = board.try_open_at(board.path, mode, why);
                if (opened != opens) return 11;
                if (why != (opens ? "" : std::strerror(EACCES))) return 12;
                if (!opened) return board.users.is_open() ? 13 : 0;
                UserRecord user;
                int records = 0;
                while (board.next(user)) ++records;
                board.users.close();
                return records == 45 && !board.users.failed() ? 0 : 14;
            });
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(board.path), board.bytes);
        }
    }
}

TEST(UsersFileOpen, SymbolicLinkToTheUsersFileIsFollowed) {
    Board board(test::users_file_bytes(numbered_callers(2)));
    const std::string link = board.dir.file("LINK");
    ASSERT_EQ(::symlink(board.path.c_str(), link.c_str()), 0);
    // The link leads to the file that is open: nothing was replaced.
    board.options.replaced_check_ms = 0;
    board.open_at(link, Mode::ADJUST);
    EXPECT_EQ(board.users.path(), link);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_TRUE(board.next(user));
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    EXPECT_EQ(board.users.levels_written(), 1u);
}
#endif

// ----------------------------------------------------------------------
// Writing back

TEST(UsersFileLocal, NeverWritesNorTouchesTheFile) {
    Board board(test::users_file_bytes(numbered_callers(45)) + "tail");
    // An old modification time, so that any write at all would show.
    const auto old_time = std::filesystem::last_write_time(board.path) - std::chrono::hours(24 * 365 * 10);
    std::filesystem::last_write_time(board.path, old_time);
    board.open(Mode::LOCAL);
    UserRecord user;
    // Asked all the same (a mistake of the caller), it answers WRITTEN
    // and writes nothing.
    while (board.next(user)) {
        EXPECT_EQ(board.write(static_cast<std::uint8_t>(user.security_level() + 1)),
                  WriteBack::WRITTEN);
        EXPECT_EQ(board.write(7), WriteBack::WRITTEN);
    }
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
    EXPECT_TRUE(std::filesystem::last_write_time(board.path) == old_time);
    EXPECT_EQ(board.users.levels_written(), 0u);
}

// Which records a run moves, and to what; everything else stays put.
struct Move {
    std::size_t record;
    std::vector<std::uint8_t> levels;  // written one after the other in the record's turn
};

struct AdjustCase {
    const char* what;
    int records;
    std::size_t trailing;
    std::vector<Move> moves;
};

void PrintTo(const AdjustCase& c, std::ostream* out) {
    *out << c.what;
}

class AdjustWalk : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustWalk, ChangesOnlyTheLevelBytesOfMovedRecords) {
    const AdjustCase& c = GetParam();
    Board board(test::users_file_bytes(numbered_callers(c.records)) + std::string(c.trailing, '\x7E'));
    std::string expected = board.bytes;
    for (const Move& move : c.moves) expected[level_offset(move.record)] = static_cast<char>(move.levels.back());

    board.open(Mode::ADJUST);
    UserRecord user;
    std::size_t index = 0;
    while (board.next(user)) {
        // Each record arrives as stored, also after earlier write-backs.
        ASSERT_EQ(record_bytes(user), board.bytes.substr(index * kRecordSize, kRecordSize)) << "record " << index;
        for (const Move& move : c.moves) {
            if (move.record != index) continue;
            for (std::uint8_t level : move.levels) {
                ASSERT_EQ(board.write(level), WriteBack::WRITTEN);
            }
        }
        ++index;
    }
    EXPECT_EQ(index, static_cast<std::size_t>(c.records));
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    const std::string after = read_file(board.path);
    ASSERT_EQ(after.size(), expected.size()) << "the file never changes its length";
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Moves, AdjustWalk,
    ::testing::Values(
        AdjustCase{"OneCaller", 5, 0, {{2, {10}}}},
        AdjustCase{"FirstAndLastRecord", 5, 0, {{0, {10}}, {4, {30}}}},
        // 1000 bytes: the last whole record is moved, the 200 bytes after it
        // are no record and stay as they are.
        AdjustCase{"LastRecordBeforeATail", 2, 200, {{1, {10}}}},
        AdjustCase{"TwoMovesInOneTurn", 3, 0, {{1, {10, 5}}}},
        AdjustCase{"MovedAndMovedBack", 3, 0, {{1, {10, 20}}}},
        AdjustCase{"MovedToTheLevelItHas", 3, 0, {{1, {21}}}},
        // Record 327 crosses the first lock window's end; 328 follows
        // straight on.
        AdjustCase{"AcrossTheWindowBoundary", 330, 0, {{326, {9}}, {327, {10}}, {328, {11}}}},
        AdjustCase{"EveryCallerOfManyWindows", 700, 7, [] {
                       std::vector<Move> all;
                       for (std::size_t i = 0; i < 700; ++i) all.push_back({i, {static_cast<std::uint8_t>(i)}});
                       return all;
                   }()}),
    [](const ::testing::TestParamInfo<AdjustCase>& p) { return p.param.what; });

TEST(UsersFileAdjust, KeepsWhatTheBoardWroteIntoTheRecordSinceItWasRead) {
    Board board(test::users_file_bytes(numbered_callers(4)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 1));
    // A node logs the caller off meanwhile: new download count and totals.
    poke(board.path, kRecordSize + kDownloadsOffset, u16(777));
    poke(board.path, kRecordSize + kBytesDownloadedOffset, "MBFMBFMB");
    poke(board.path, 2 * kRecordSize + kUploadsOffset, u16(555));  // and another caller
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    board.users.close();

    std::string expected = board.bytes;
    expected.replace(kRecordSize + kDownloadsOffset, 2, u16(777));
    expected.replace(kRecordSize + kBytesDownloadedOffset, 8, "MBFMBFMB");
    expected.replace(2 * kRecordSize + kUploadsOffset, 2, u16(555));
    expected[level_offset(1)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

TEST(UsersFileAdjust, LeavesACallerAloneWhoseLevelChangedOnDisk) {
    Board board(test::users_file_bytes(numbered_callers(4)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    const std::uint8_t read_level = user.security_level();
    poke(board.path, level_offset(2), std::string(1, '\x63'));  // the sysop made it 99
    EXPECT_EQ(board.write(10), WriteBack::CHANGED) << "left alone is no failure";
    // Asked again for the same caller, it compares with the same old level.
    EXPECT_EQ(board.write(5), WriteBack::CHANGED);
    EXPECT_EQ(board.ref.number(), 2u);
    EXPECT_NE(read_level, 99);

    // The walk goes on: the next caller is written normally.
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    board.users.close();
    EXPECT_FALSE(board.users.failed());

    std::string expected = board.bytes;
    expected[level_offset(2)] = 99;
    expected[level_offset(3)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

TEST(UsersFileAdjust, TellsTheRecordNumberOfTheCallerLeftAlone) {
    Board board(test::users_file_bytes(numbered_callers(330)));  // record 327 straddles two windows
    board.open(Mode::ADJUST);
    UserRecord user;
    std::uint64_t index = 0;
    while (board.next(user)) {
        EXPECT_EQ(board.ref.number(), index);
        const bool edited = index % 10 == 0;  // by the sysop, meanwhile
        // As before output: the next write-back takes the window lock again
        // and sees the edit.
        board.users.release_lock();
        if (edited) poke(board.path, level_offset(static_cast<std::size_t>(index)), std::string(1, '\x01'));
        EXPECT_EQ(board.write(10), edited ? WriteBack::CHANGED : WriteBack::WRITTEN) << index;
        EXPECT_EQ(board.ref.number(), index) << "the write-back does not move on";
        ++index;
    }
    EXPECT_EQ(index, 330u);
}

// A record the file no longer holds whole is not written, under the block
// lock and under a record lock alike, even where its level byte is still
// there: a part of a record is no record. (A record cut away as a whole is
// in the outcome table below.)
struct CutCase {
    const char* what;
    std::uint64_t cut_at;  // the file's new length; record 2 is bytes 800..1199
    bool node_on_record_4;  // the block lock is refused: record locks
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.what;
}

class CutFile : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFile, ARecordCutShortIsGone) {
    const CutCase& c = GetParam();
    Board board(test::users_file_bytes(numbered_callers(5)));
    std::optional<HeldRecord> node;
    if (c.node_on_record_4) {
        ASSERT_TRUE(node.emplace(board.path, 4).locked());
    }
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    std::filesystem::resize_file(board.path, c.cut_at);
    EXPECT_EQ(board.write(10), WriteBack::GONE);
    // Where locks are mandatory (Windows) no window lock is ever tried.
    const WindowLock window =
        board.options.mandatory_locks ? WindowLock::NOT_TRIED
                                      : (c.node_on_record_4 ? WindowLock::REFUSED : WindowLock::HELD);
    EXPECT_EQ(board.users.window_lock(), window);
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes.substr(0, static_cast<std::size_t>(c.cut_at))) << "the file must not grow back";
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutFile,
                         ::testing::Values(CutCase{"AfterItsLevel", 1000, false},
                                           CutCase{"BeforeItsLastByte", 1199, false},
                                           CutCase{"AfterItsLevelUnderARecordLock", 1000, true},
                                           CutCase{"BeforeItsLastByteUnderARecordLock", 1199, true}),
                         [](const ::testing::TestParamInfo<CutCase>& p) { return p.param.what; });

// ----------------------------------------------------------------------
// The outcome of a write-back, under the block lock and under a record
// lock: record 2 (bytes 800..1199, level 22 at byte 907) of five callers
// is set to a final level after what happened to the file meanwhile.

enum class Meanwhile { NOTHING, SET_TO_FINAL, SET_TO_99, RECORD_HELD, CUT_BEFORE_IT, READ_ONLY_DESCRIPTOR };

struct OutcomeCase {
    const char* what;
    Meanwhile meanwhile;
    std::uint8_t final_level;
    WriteBack outcome;
    int level_after;  // at byte 907 afterwards; -1: the record is gone
    std::uint64_t levels_written;
};

enum class LockPath { BLOCK_LOCK, RECORD_LOCK };

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.what;
}

void PrintTo(LockPath path, std::ostream* out) {
    *out << (path == LockPath::BLOCK_LOCK ? "block lock" : "record lock");
}

class WriteBackOutcome : public ::testing::TestWithParam<std::tuple<OutcomeCase, LockPath>> {};

TEST_P(WriteBackOutcome, SetsTheLevelOnlyWhenItIsStillTheLevelRead) {
    const auto& [c, path] = GetParam();
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.lock_timeout_ms = 50;
    board.open(Mode::ADJUST);
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    ASSERT_EQ(user.security_level(), 22);
    // A node on record 4 keeps the block lock from us: record locks.
    std::optional<HeldRecord> other_node;
    if (path == LockPath::RECORD_LOCK) {
        ASSERT_TRUE(other_node.emplace(board.path, 4).locked());
    }
    std::optional<HeldRecord> node;
    switch (c.meanwhile) {
    case Meanwhile::NOTHING:
        break;
    case Meanwhile::SET_TO_FINAL:
        poke(board.path, level_offset(2), std::string(1, static_cast<char>(c.final_level)));
        break;
    case Meanwhile::SET_TO_99:
        poke(board.path, level_offset(2), std::string(1, '\x63'));
        break;
    case Meanwhile::RECORD_HELD:
        ASSERT_TRUE(node.emplace(board.path, 2).locked());
        break;
    case Meanwhile::CUT_BEFORE_IT:
        std::filesystem::resize_file(board.path, 2 * kRecordSize);
        break;
    case Meanwhile::READ_ONLY_DESCRIPTOR:
        // The write is made through a descriptor that may only read: the
        // read before it (of the block lock's range, or of the record under
        // its own lock) swaps it in.
        board.reader.at_next_read = [&board](os::File& file) {
            ASSERT_TRUE(file.open_regular_for_reading(board.path));
        };
        break;
    }

    EXPECT_EQ(board.write(c.final_level), c.outcome);
    const bool failed = c.outcome == WriteBack::FAILED;
    EXPECT_EQ(board.users.failed(), failed) << board.users.failure();
    if (failed) {
#ifdef _WIN32
        const std::string reason = "Access denied";  // Windows's text for a write through a handle for reading
#else
        const std::string reason = std::strerror(EBADF);
#endif
        EXPECT_EQ(board.users.failure(), board.path + ": " + reason);
    }
    EXPECT_EQ(waits, c.outcome == WriteBack::LOCKED ? 1 : 0) << "only a record held by a node is waited for";
    EXPECT_EQ(board.users.levels_written(), c.levels_written);
    // Nothing ends the walk but a failure.
    EXPECT_EQ(board.next(user), !failed);
    node.reset();
    other_node.reset();
    board.users.close();

    std::string expected = board.bytes;
    if (c.level_after < 0) {
        expected.resize(2 * kRecordSize);
    } else {
        expected[level_offset(2)] = static_cast<char>(c.level_after);
    }
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteBackOutcome,
    ::testing::Combine(
        ::testing::Values(
            OutcomeCase{"Written", Meanwhile::NOTHING, 10, WriteBack::WRITTEN, 10, 1},
            OutcomeCase{"AtTheLevelReadAlready", Meanwhile::NOTHING, 22, WriteBack::WRITTEN, 22, 0},
            OutcomeCase{"SetToTheFinalLevelMeanwhile", Meanwhile::SET_TO_FINAL, 10, WriteBack::WRITTEN, 10, 0},
            OutcomeCase{"ChangedMeanwhile", Meanwhile::SET_TO_99, 10, WriteBack::CHANGED, 99, 0},
            OutcomeCase{"CutAway", Meanwhile::CUT_BEFORE_IT, 10, WriteBack::GONE, -1, 0},
            // Write locks cannot be had through it, nor bytes written.
            OutcomeCase{"ReadOnlyDescriptor", Meanwhile::READ_ONLY_DESCRIPTOR, 10, WriteBack::FAILED, 22, 0}),
        ::testing::Values(LockPath::BLOCK_LOCK, LockPath::RECORD_LOCK)),
    [](const ::testing::TestParamInfo<std::tuple<OutcomeCase, LockPath>>& p) {
        return std::string(std::get<0>(p.param).what) +
               (std::get<1>(p.param) == LockPath::BLOCK_LOCK ? "UnderTheBlockLock" : "UnderARecordLock");
    });

// A node holding the record itself always means a record lock and a wait.
INSTANTIATE_TEST_SUITE_P(
    Held, WriteBackOutcome,
    ::testing::Combine(::testing::Values(OutcomeCase{"RecordHeldPastTheTimeout", Meanwhile::RECORD_HELD, 10,
                                                     WriteBack::LOCKED, 22, 0}),
                       ::testing::Values(LockPath::RECORD_LOCK)),
    [](const ::testing::TestParamInfo<std::tuple<OutcomeCase, LockPath>>& p) { return std::get<0>(p.param).what; });

// ----------------------------------------------------------------------
// Write errors

// The record that straddles out of the first window of the walk.
constexpr std::uint64_t kStraddles0 = kUsersWindowSize / kRecordSize;  // 327

// Not on Windows, from here to the file that is replaced: a file size
// limit in a child made by fork, and a full disk cannot be had under Wine;
// nodes that are processes made by fork holding fcntl locks, the block
// lock Windows does not take (it locks records), signals and /proc
// (tests/windows/excluded.txt). Windows's record lock waits are held by
// tests/users/read_around_test.cpp and the black-box tests under Wine.
#ifndef _WIN32
TEST(UsersFileAdjust, AFailedWriteEndsTheWalkAndNamesTheFile) {
    Board board(test::users_file_bytes(numbered_callers(6)));
    // The file may not reach byte 1200 in the child, so writing the level
    // of record 3 (byte 1307) fails while record 2's (byte 907) succeeds.
    int status = in_child([&board] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1200, 1200};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        board.open(Mode::ADJUST);
        UserRecord user;
        if (!read_up_to(board, user, 2)) return 11;
        if (board.write(10) != WriteBack::WRITTEN) return 12;
        if (!board.next(user)) return 13;
        if (board.write(10) != WriteBack::FAILED) return 14;
        if (!board.users.failed()) return 15;
        if (board.users.failure() != board.path + ": " + std::strerror(EFBIG)) return 16;
        if (board.next(user)) return 18;  // the walk ends after this caller
        if (board.next(user)) return 19;
        if (board.write(10) != WriteBack::FAILED) return 20;  // and nothing more is written
        return 0;
    });
    EXPECT_EQ(status, 0);
    std::string expected = board.bytes;
    expected[level_offset(2)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

// ----------------------------------------------------------------------
// Record locks shared with the board's nodes

enum class LockKind { OPEN_FILE_DESCRIPTION, CLASSIC };

const char* lock_kind_name(LockKind kind) {
    return kind == LockKind::CLASSIC ? "Classic" : "OpenFileDescription";
}

void PrintTo(LockKind kind, std::ostream* out) {
    *out << lock_kind_name(kind);
}

// A second process that opens the users file on its own, holds a write
// lock on [start, start + length) (length 0: to the end of the file) and,
// when told to, changes the file under that lock and lets it go.
class Node {
public:
    Node(const std::string& path, LockKind kind, std::uint64_t start, std::uint64_t length) {
        if (::pipe(to_node_) != 0 || ::pipe(from_node_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(serve(path, kind, start, length));
        ::close(to_node_[0]);
        ::close(from_node_[1]);
        locked_ = expect_from_node('L');
    }

    ~Node() {
        if (pid_ > 0) finish();
    }

    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

    // Changes offset to bytes, then says so and lets the lock go. Told from
    // before_wait, it changes the record while our write-back waits.
    void change_then_release(std::uint64_t offset, const std::string& bytes) {
        std::string order = "C";
        order.append(reinterpret_cast<const char*>(&offset), sizeof offset);
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        order.append(reinterpret_cast<const char*>(&size), sizeof size);
        order += bytes;
        send(order);
    }

    // True once the node has made its change and is about to unlock.
    bool has_changed() {
        pollfd fd{from_node_[0], POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && expect_from_node('R');
    }

    // Waits until the node has made its change; false if it cannot.
    bool wait_until_changed() { return expect_from_node('R'); }

    void release() { send("Q"); }

    int finish() {
        ::close(to_node_[1]);
        ::close(from_node_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int serve(const std::string& path, LockKind kind, std::uint64_t start, std::uint64_t length) {
        ::close(to_node_[1]);
        ::close(from_node_[0]);
        // An open of its own: an open-file-description lock taken through
        // the descriptor inherited from the test would be the test's own.
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return 20;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(start);
        lock.l_len = static_cast<off_t>(length);
        const int set = kind == LockKind::CLASSIC ? F_SETLK : F_OFD_SETLK;
        if (::fcntl(fd, set, &lock) != 0) return 21;
        if (::write(from_node_[1], "L", 1) != 1) return 22;
        char order = 0;
        if (::read(to_node_[0], &order, 1) != 1) return 0;  // the test is done
        if (order == 'C') {
            std::uint64_t offset = 0;
            std::uint32_t size = 0;
            if (!read_all(&offset, sizeof offset) || !read_all(&size, sizeof size)) return 23;
            std::string bytes(size, '\0');
            if (!read_all(bytes.data(), size)) return 24;
            if (::pwrite(fd, bytes.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
                return 25;
            if (::write(from_node_[1], "R", 1) != 1) return 26;
        }
        lock.l_type = F_UNLCK;
        ::fcntl(fd, set, &lock);
        ::close(fd);
        return 0;
    }

    bool read_all(void* out, std::size_t size) {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            ssize_t n = ::read(to_node_[0], p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void send(const std::string& bytes) {
        if (::write(to_node_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot talk to the node");
    }

    bool expect_from_node(char wanted) {
        char got = 0;
        return ::read(from_node_[0], &got, 1) == 1 && got == wanted;
    }

    int to_node_[2] = {-1, -1};
    int from_node_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

class RecordLock : public ::testing::TestWithParam<LockKind> {};

TEST_P(RecordLock, ANodeThatChangesTheLevelMeanwhileKeepsItsRecord) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 3));

    Node node(board.path, GetParam(), 3 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    // The node rewrites the whole record with the caller at level 99 and
    // new counts, while our write-back waits for the lock.
    std::string rewritten = board.bytes.substr(3 * kRecordSize, kRecordSize);
    rewritten[kSecurityLevelOffset] = 99;
    rewritten.replace(kDownloadsOffset, 2, u16(4242));
    board.before_wait = [&] { node.change_then_release(3 * kRecordSize, rewritten); };

    EXPECT_EQ(board.write(10), WriteBack::CHANGED);
    EXPECT_TRUE(node.has_changed()) << "the write-back must have waited for the node's lock";
    EXPECT_EQ(node.finish(), 0);
    board.users.close();

    std::string expected = board.bytes;
    expected.replace(3 * kRecordSize, kRecordSize, rewritten);
    EXPECT_EQ(read_file(board.path), expected);
}

TEST_P(RecordLock, ANodeThatChangesOnlyTheCountsGetsTheNewLevelToo) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 3));

    Node node(board.path, GetParam(), 3 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    std::string rewritten = board.bytes.substr(3 * kRecordSize, kRecordSize);
    rewritten.replace(kDownloadsOffset, 2, u16(4242));
    board.before_wait = [&] { node.change_then_release(3 * kRecordSize, rewritten); };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_TRUE(node.has_changed()) << "the write-back must have waited for the node's lock";
    EXPECT_LT(elapsed_ms(start), kRecordLockTimeoutMs) << "the lock came free long before the timeout";
    EXPECT_EQ(node.finish(), 0);
    board.users.close();

    std::string expected = board.bytes;
    rewritten[kSecurityLevelOffset] = 10;
    expected.replace(3 * kRecordSize, kRecordSize, rewritten);
    EXPECT_EQ(read_file(board.path), expected);
}

TEST_P(RecordLock, ALockHeldBeyondTheTimeoutLeavesTheCallerAlone) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.lock_timeout_ms = 200;
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 1));

    Node node(board.path, GetParam(), 1 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_GE(elapsed_ms(start), 200);

    // Other records are free: the walk goes on and writes them.
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();

    std::string expected = board.bytes;
    expected[level_offset(2)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLock,
                         ::testing::Values(LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC),
                         [](const ::testing::TestParamInfo<LockKind>& p) { return lock_kind_name(p.param); });

// Which bytes a node holds decides whether our write-back of record 2
// (bytes 800..1199, of a file of 1600) must wait for it, and whether the
// walk must end because the whole file is locked.
enum class Held { NOT_IN_THE_WAY, THE_RECORD, THE_WHOLE_FILE };

struct RangeCase {
    const char* what;
    std::uint64_t start;
    std::uint64_t length;
    Held held;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.what;
}

class LockedRange : public ::testing::TestWithParam<std::tuple<RangeCase, LockKind>> {};

TEST_P(LockedRange, OnlyLocksOverlappingTheRecordHoldUsOffAndOneOverTheWholeFileEndsTheWalk) {
    const auto& [range, kind] = GetParam();
    Board board(test::users_file_bytes(numbered_callers(4)));
    board.options.lock_timeout_ms = 150;
    board.open(Mode::ADJUST);
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    Node node(board.path, kind, range.start, range.length);
    ASSERT_TRUE(node.locked());
    const WriteBack outcome = board.write(10);
    switch (range.held) {
    case Held::NOT_IN_THE_WAY:
        EXPECT_EQ(outcome, WriteBack::WRITTEN);
        break;
    case Held::THE_RECORD:
        EXPECT_EQ(outcome, WriteBack::LOCKED);
        EXPECT_EQ(waits, 1);
        break;
    case Held::THE_WHOLE_FILE:
        EXPECT_EQ(outcome, WriteBack::FAILED);
        EXPECT_EQ(waits, 0) << "no wait for a record of a file locked as a whole";
        EXPECT_TRUE(board.users.failed());
        EXPECT_EQ(board.users.failure(),
                  board.path + ": another program holds a lock on the whole file; nothing more was written");
        EXPECT_FALSE(board.next(user)) << "the walk ends after this caller";
        break;
    }
    EXPECT_EQ(board.users.failed(), range.held == Held::THE_WHOLE_FILE) << board.users.failure();
    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();
    std::string expected = board.bytes;
    if (range.held == Held::NOT_IN_THE_WAY) expected[level_offset(2)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LockedRange,
    ::testing::Combine(::testing::Values(RangeCase{"RecordBefore", 400, 400, Held::NOT_IN_THE_WAY},
                                         RangeCase{"RecordAfter", 1200, 400, Held::NOT_IN_THE_WAY},
                                         RangeCase{"LastByteOfTheRecord", 1199, 1, Held::THE_RECORD},
                                         RangeCase{"FirstByteOfTheRecord", 800, 1, Held::THE_RECORD},
                                         RangeCase{"LevelByteOnly", 907, 1, Held::THE_RECORD},
                                         RangeCase{"AllButTheLastByte", 0, 1599, Held::THE_RECORD},
                                         RangeCase{"FromTheSecondRecordOn", 400, 0, Held::THE_RECORD},
                                         RangeCase{"WholeFile", 0, 0, Held::THE_WHOLE_FILE},
                                         RangeCase{"TheFileLength", 0, 1600, Held::THE_WHOLE_FILE},
                                         RangeCase{"BeyondTheFileLength", 0, 1000000, Held::THE_WHOLE_FILE}),
                       ::testing::Values(LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC)),
    [](const ::testing::TestParamInfo<std::tuple<RangeCase, LockKind>>& p) {
        return std::string(std::get<0>(p.param).what) + lock_kind_name(std::get<1>(p.param));
    });

TEST(LockedRecord, ANodeOnTheOnlyCallerOfTheBoardHoldsARecordNotTheWholeFile) {
    Board board(test::users_file_bytes(numbered_callers(1)));
    board.options.lock_timeout_ms = 150;
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 0, kRecordSize);
    ASSERT_TRUE(node.locked());
    EXPECT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    node.release();
    EXPECT_EQ(node.finish(), 0);
}

TEST(FileLock, AConflictingLockIsDescribedAsItsHolderTookIt) {
    Board board(test::users_file_bytes(numbered_callers(4)));
    os::File file;
    ASSERT_TRUE(file.open_regular_for_reading_and_writing(board.path));
    for (LockKind kind : {LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC}) {
        SCOPED_TRACE(lock_kind_name(kind));
        os::LockInfo info;
        EXPECT_FALSE(file.conflicting_lock(0, 0, info)) << "nobody holds a lock";
        Node node(board.path, kind, 800, 0);
        ASSERT_TRUE(node.locked());
        EXPECT_FALSE(file.conflicting_lock(0, 800, info)) << "the bytes before it are free";
        ASSERT_TRUE(file.conflicting_lock(1000, 1, info));
        EXPECT_EQ(info.start, 800u);
        EXPECT_EQ(info.length, 0u) << "to the end";
        // An open-file-description lock belongs to no process.
        EXPECT_EQ(info.pid, kind == LockKind::CLASSIC ? node.pid() : -1);
        node.release();
        EXPECT_EQ(node.finish(), 0);
        EXPECT_FALSE(file.conflicting_lock(0, 0, info)) << "let go";
    }
}

TEST(FileLock, OurRecordLockHoldsOffBothKindsOfLockOfOtherProcesses) {
    Board board(test::users_file_bytes(numbered_callers(3)));
    os::File file;
    ASSERT_TRUE(file.open_regular_for_reading_and_writing(board.path));
    ASSERT_EQ(file.lock_range(400, 400, 0), os::LockResult::LOCKED);
    for (LockKind kind : {LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC}) {
        SCOPED_TRACE(lock_kind_name(kind));
        // Exit 1: the node got the lock, which it must not.
        int status = in_child([&board, kind] {
            int fd = ::open(board.path.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 500;
            lock.l_len = 10;
            int got = ::fcntl(fd, kind == LockKind::CLASSIC ? F_SETLK : F_OFD_SETLK, &lock);
            if (got == 0) return 1;
            return errno == EAGAIN || errno == EACCES ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    }
    file.unlock_range(400, 400);
    int status = in_child([&board] {
        int fd = ::open(board.path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 500;
        lock.l_len = 10;
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "unlocked again";
}


// ----------------------------------------------------------------------
// The window lock: one lock over the records of the window the walk is in
//
// Window 0 is bytes 0..131071, so its lock covers records 0 to 327 (record
// 327, bytes 130800..131199, straddles out of it): [0, 131200). Window 1
// covers records 327 to 655: [130800, 262400). Window 2 starts with record
// 655.

constexpr std::uint64_t kStraddles1 = 2 * kUsersWindowSize / kRecordSize;  // 655
constexpr std::uint64_t kWindow0End = (kStraddles0 + 1) * kRecordSize;
constexpr std::uint64_t kWindow1Start = kStraddles0 * kRecordSize;
constexpr std::uint64_t kWindow1End = (kStraddles1 + 1) * kRecordSize;
constexpr int kWindowsCallers = 700;  // three windows, the last one short

enum Probe { FREE = 0, HELD_BY_US = 1 };

// Whether another process could lock [start, start + length) (length 0:
// to the end of the file) just now; it lets the lock go at once. Any other
// answer than FREE or HELD_BY_US is a failure of the probe itself.
int probe(const std::string& path, LockKind kind, std::uint64_t start, std::uint64_t length) {
    return in_child([&path, kind, start, length] {
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return 10;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(start);
        lock.l_len = static_cast<off_t>(length);
        if (::fcntl(fd, kind == LockKind::CLASSIC ? F_SETLK : F_OFD_SETLK, &lock) == 0) return int{FREE};
        return errno == EAGAIN || errno == EACCES ? int{HELD_BY_US} : 11;
    });
}

int probe_record(const std::string& path, LockKind kind, std::uint64_t record) {
    return probe(path, kind, record * kRecordSize, kRecordSize);
}

class BlockLockHeld : public ::testing::TestWithParam<LockKind> {};

TEST_P(BlockLockHeld, AWriteBackLocksTheRecordsOfItsBlockUntilTheWalkLeavesIt) {
    const LockKind kind = GetParam();
    Board board(test::users_file_bytes(numbered_callers(kWindowsCallers)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 5));
    EXPECT_EQ(probe(board.path, kind, 0, 0), FREE) << "reading locks nothing";

    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);
    // Every record that overlaps window 0, and nothing after them.
    EXPECT_EQ(probe_record(board.path, kind, 0), HELD_BY_US);
    EXPECT_EQ(probe_record(board.path, kind, 200), HELD_BY_US);
    EXPECT_EQ(probe(board.path, kind, kWindow0End - 1, 1), HELD_BY_US) << "record 327 straddles out of the window";
    EXPECT_EQ(probe(board.path, kind, kWindow0End, 0), FREE);

    // Later write-backs in the window are made under the same lock.
    ASSERT_TRUE(read_up_to(board, user, kStraddles0 - 1 - 6));
    ASSERT_EQ(board.ref.offset, (kStraddles0 - 1) * kRecordSize);
    ASSERT_EQ(board.write(11), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);

    // Record 327 ends in window 1: reading it leaves window 0.
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.users.window_offset(), kUsersWindowSize);
    EXPECT_EQ(board.users.window_lock(), WindowLock::NOT_TRIED);
    EXPECT_EQ(probe(board.path, kind, 0, 0), FREE) << "window 0 is let go";

    ASSERT_EQ(board.write(12), WriteBack::WRITTEN);
    EXPECT_EQ(probe(board.path, kind, kWindow1Start, 1), HELD_BY_US) << "record 327 straddles into window 1";
    EXPECT_EQ(probe(board.path, kind, kWindow1End - 1, 1), HELD_BY_US) << "record 655 straddles out of it";
    EXPECT_EQ(probe(board.path, kind, 0, kWindow1Start), FREE);
    EXPECT_EQ(probe(board.path, kind, kWindow1End, 0), FREE);

    // At the end of the file nothing stays locked, before the close too.
    while (board.next(user)) {
    }
    EXPECT_EQ(probe(board.path, kind, 0, 0), FREE);
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();

    std::string expected = board.bytes;
    expected[level_offset(5)] = 10;
    expected[level_offset(kStraddles0 - 1)] = 11;
    expected[level_offset(kStraddles0)] = 12;
    EXPECT_EQ(read_file(board.path), expected);
}

TEST_P(BlockLockHeld, ANodeOnARecordOfTheBlockLeavesItsWriteBacksToRecordLocks) {
    const LockKind kind = GetParam();
    Board board(test::users_file_bytes(numbered_callers(kWindowsCallers)));
    board.options.lock_timeout_ms = 150;
    board.open(Mode::ADJUST);
    // Record 327 belongs to the locks of windows 0 and 1 both.
    Node node(board.path, kind, kWindow1Start, kRecordSize);
    ASSERT_TRUE(node.locked());
    UserRecord user;

    ASSERT_TRUE(read_up_to(board, user, 5));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::REFUSED);
    EXPECT_EQ(probe_record(board.path, kind, 5), FREE) << "a record lock lasts only for its write-back";
    EXPECT_EQ(probe_record(board.path, kind, 200), FREE) << "the window is not locked";

    ASSERT_TRUE(read_up_to(board, user, kStraddles0 - 6));  // the node's caller
    ASSERT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_EQ(board.ref.number(), kStraddles0);

    ASSERT_TRUE(read_up_to(board, user, 5 - 1));  // window 1: the node's record is in it too
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::REFUSED);

    ASSERT_TRUE(read_up_to(board, user, kStraddles1 + 10 - (kStraddles0 + 6)));  // window 2: out of the node's reach
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);

    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();
    std::string expected = board.bytes;
    for (std::uint64_t record : {std::uint64_t{5}, kStraddles0 + 5, kStraddles1 + 10})
        expected[level_offset(static_cast<std::size_t>(record))] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockLockHeld, ::testing::Values(LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC),
                         [](const ::testing::TestParamInfo<LockKind>& p) { return lock_kind_name(p.param); });

// A node on a record at a window's edge keeps the window lock from us in
// each window its record overlaps, and in no other: there every caller is
// written under the window lock, and only the node's caller is waited for.
struct EdgeCase {
    const char* name;
    std::uint64_t node_record;
    WindowLock first;   // the lock of window 0, at its first write-back
    WindowLock second;  // of window 1
};

class NodeAtAWindowsEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(NodeAtAWindowsEdge, KeepsOnlyTheWindowsItsRecordOverlapsFromTheWindowLock) {
    const EdgeCase& c = GetParam();
    Board board(test::users_file_bytes(numbered_callers(kWindowsCallers)));
    board.options.lock_timeout_ms = 50;
    board.open(Mode::ADJUST);
    Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, c.node_record * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    UserRecord user;
    std::vector<WindowLock> locks;  // of each window, at its first write-back
    std::uint64_t window = ~std::uint64_t{0};
    while (board.next(user)) {
        const WriteBack outcome = board.write(10);
        EXPECT_EQ(outcome, board.ref.number() == c.node_record ? WriteBack::LOCKED : WriteBack::WRITTEN)
            << "record " << board.ref.number();
        if (board.users.window_offset() != window) {
            window = board.users.window_offset();
            locks.push_back(board.users.window_lock());
        }
    }
    EXPECT_EQ(locks, (std::vector<WindowLock>{c.first, c.second, WindowLock::HELD}));
    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();
    std::string expected = board.bytes;
    for (std::uint64_t record = 0; record < kWindowsCallers; ++record)
        if (record != c.node_record) expected[level_offset(static_cast<std::size_t>(record))] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, NodeAtAWindowsEdge,
    ::testing::Values(EdgeCase{"LastWhollyInTheFirst", kStraddles0 - 1, WindowLock::REFUSED, WindowLock::HELD},
                      EdgeCase{"StraddlingTheTwo", kStraddles0, WindowLock::REFUSED, WindowLock::REFUSED},
                      EdgeCase{"FirstWhollyInTheSecond", kStraddles0 + 1, WindowLock::HELD, WindowLock::REFUSED}),
    [](const ::testing::TestParamInfo<EdgeCase>& p) { return p.param.name; });

TEST(WindowLock, ARecordANodeChangedBeforeTheLockIsStillCheckedOnDisk) {
    Board board(test::users_file_bytes(numbered_callers(10)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    {
        // The block is in our buffer; a node moves caller 3 and is done
        // before our block lock is taken.
        Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 3 * kRecordSize, kRecordSize);
        ASSERT_TRUE(node.locked());
        node.change_then_release(level_offset(3), std::string(1, '\x63'));
        ASSERT_TRUE(node.wait_until_changed());
        EXPECT_EQ(node.finish(), 0);
    }
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    ASSERT_EQ(board.users.window_lock(), WindowLock::HELD);

    ASSERT_TRUE(read_up_to(board, user, 2));
    EXPECT_EQ(user.security_level(), 20) << "delivered as it was read";
    ASSERT_EQ(board.write(10), WriteBack::CHANGED);
    board.users.close();

    std::string expected = board.bytes;
    expected[level_offset(0)] = 10;
    expected[level_offset(3)] = 99;
    EXPECT_EQ(read_file(board.path), expected);
}

// The system calls this process made that read or wrote, by the
// counters of /proc/self/io. Each look at them is one read of its own.
struct IoCalls {
    long long reads = -1;
    long long writes = -1;
};

IoCalls io_calls() {
    IoCalls calls;
    char text[4096];
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return calls;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return calls;
    text[n] = '\0';
    const std::string all(text);
    auto field = [&all](const char* name) {
        const std::size_t at = all.find(name);
        return at == std::string::npos ? -1 : std::stoll(all.substr(at + std::strlen(name)));
    };
    calls.reads = field("syscr:");
    calls.writes = field("syscw:");
    return calls;
}

// Under the window lock a move costs one system call, its one-byte write:
// the levels were read once with the lock. Under a record lock it reads
// its record afresh as well.
TEST(WindowLock, AMoveUnderTheWindowLockIsOneWriteAndNoRead) {
    if (io_calls().reads < 0) GTEST_SKIP() << "no /proc/self/io here";
    Board board(test::users_file_bytes(numbered_callers(kWindowsCallers)));
    board.direct_reads = true;
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    const IoCalls a = io_calls();
    const IoCalls b = io_calls();
    const long long look = b.reads - a.reads;  // the look itself

    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);  // takes the window lock
    const IoCalls c = io_calls();
    EXPECT_EQ(c.reads - b.reads - look, 1) << "the locked range is read in one go";
    EXPECT_EQ(c.writes - b.writes, 1);
    // Records 1 to 326 lie in the window and in the read-ahead buffer.
    for (std::uint64_t i = 1; i < kStraddles0; ++i) {
        ASSERT_TRUE(board.next(user));
        ASSERT_EQ(board.write(10), WriteBack::WRITTEN) << i;
    }
    const IoCalls d = io_calls();
    EXPECT_EQ(d.reads - c.reads - look, 0);
    EXPECT_EQ(d.writes - c.writes, static_cast<long long>(kStraddles0 - 1));

    // Window 2, with a node on one of its records: record locks.
    HeldRecord node(board.path, 690);
    ASSERT_TRUE(node.locked());
    ASSERT_TRUE(read_up_to(board, user, 680 - kStraddles0));
    const IoCalls e = io_calls();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
        ASSERT_EQ(board.users.window_lock(), WindowLock::REFUSED);
        ASSERT_TRUE(board.next(user));
    }
    const IoCalls f = io_calls();
    EXPECT_EQ(f.reads - e.reads - look, 5) << "each record read afresh under its lock";
    EXPECT_EQ(f.writes - e.writes, 5);
}

// A walk costs one read per kUsersReadSize bytes of the file (the end,
// found by a read that comes back short, costs a few more).
TEST(UsersFileRead, OneReadPerReadSizeOfTheFile) {
    if (io_calls().reads < 0) GTEST_SKIP() << "no /proc/self/io here";
    const int in_two_reads = static_cast<int>(2 * kUsersReadSize / kRecordSize);  // records that end in them
    Board board(test::users_file_bytes(numbered_callers(in_two_reads + 20)));
    board.direct_reads = true;
    board.open(Mode::ADJUST);
    const IoCalls a = io_calls();
    const IoCalls b = io_calls();
    const long long look = b.reads - a.reads;
    UserView user;
    for (int i = 0; i < in_two_reads; ++i) ASSERT_TRUE(board.next(user)) << i;
    const IoCalls c = io_calls();
    EXPECT_EQ(c.reads - b.reads - look, 2);
    int rest = 0;
    while (board.next(user)) ++rest;
    EXPECT_EQ(rest, 20);
    EXPECT_EQ(c.writes - b.writes, 0);
}

// The trade of the block lock: what a program that takes no lock writes
// into a level while we hold it is not seen, and a move overwrites it.
// What it wrote before the lock was had is seen, and so is what it wrote
// while the lock was let go (before output).
TEST(WindowLock, ALevelWrittenWithoutALockWhileTheBlockIsLockedIsNotSeen) {
    Board board(test::users_file_bytes(numbered_callers(10)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    poke(board.path, level_offset(2), std::string(1, '\x63'));  // before the lock
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    ASSERT_EQ(board.users.window_lock(), WindowLock::HELD);
    poke(board.path, level_offset(3), std::string(1, '\x63'));  // under it
    ASSERT_TRUE(board.next(user));
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::CHANGED);
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::WRITTEN) << "the snapshot is trusted";

    board.users.release_lock();
    poke(board.path, level_offset(4), std::string(1, '\x63'));  // while it was let go
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::CHANGED);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD) << "taken again, and the range read again";
    board.users.close();

    std::string expected = board.bytes;
    expected[level_offset(0)] = 10;
    expected[level_offset(2)] = 99;
    expected[level_offset(3)] = 10;
    expected[level_offset(4)] = 99;
    EXPECT_EQ(read_file(board.path), expected);
}

// A record appended after the block lock was had (the range was read
// short) is read afresh rather than taken for gone.
TEST(WindowLock, ARecordAppendedUnderTheLockIsReadAfresh) {
    Board board(test::users_file_bytes(numbered_callers(3)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    ASSERT_EQ(board.users.window_lock(), WindowLock::HELD);
    const std::string added = record_bytes(test::make_record({"NEW CALLER", 20}, 99));
    poke(board.path, 3 * kRecordSize, added);
    ASSERT_TRUE(read_up_to(board, user, 2));
    ASSERT_EQ(board.ref.number(), 3u);
    EXPECT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);
    board.users.close();
    std::string expected = board.bytes + added;
    expected[level_offset(0)] = 10;
    expected[level_offset(3)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

TEST(WindowLock, LocalModeLocksNothing) {
    Board board(test::users_file_bytes(numbered_callers(50)));
    board.open(Mode::LOCAL);
    UserRecord user;
    for (int i = 0; i < 45; ++i) {
        ASSERT_TRUE(board.next(user));
        ASSERT_EQ(board.write(1), WriteBack::WRITTEN);
        EXPECT_EQ(board.users.window_lock(), WindowLock::NOT_TRIED);
    }
    EXPECT_EQ(probe(board.path, LockKind::OPEN_FILE_DESCRIPTION, 0, 0), FREE);
}

// A LOCAL open takes nothing a reader of the file would not: the file is
// not open for writing (a write through it fails), and no lock is taken
// on POSIX, where locks are advisory, while the walk goes on.
TEST(WindowLock, LocalOpensForReadingAloneAndLocksNothingAtAnyRecord) {
    Board board(test::users_file_bytes(numbered_callers(45)));
    std::optional<bool> wrote;
    board.reader.at_next_read = [&wrote](os::File& file) { wrote = file.write_all_at("x", 1, 0); };
    board.open(Mode::LOCAL);
    UserRecord user;
    int records = 0;
    while (board.next(user)) {
        ++records;
        ASSERT_EQ(board.write(1), WriteBack::WRITTEN);
        ASSERT_EQ(probe(board.path, LockKind::OPEN_FILE_DESCRIPTION, 0, 0), FREE) << "record " << records;
        ASSERT_EQ(probe(board.path, LockKind::CLASSIC, 0, 0), FREE) << "record " << records;
    }
    EXPECT_EQ(records, 45);
    ASSERT_TRUE(wrote.has_value()) << "the file was never read";
    EXPECT_FALSE(*wrote) << "LOCAL's open of the users file can write";
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

// A run may take the window lock ahead of the window's writes: it is the
// lock the first write-back would take, had or refused as that would be,
// and the writes after it lock nothing more. None is taken in LOCAL.
TEST(WindowLock, TakenAheadOfTheWritesAsTheFirstWriteBackWouldTakeIt) {
    Board board(test::users_file_bytes(numbered_callers(kWindowsCallers)));
    board.options.lock_timeout_ms = 150;
    board.open(Mode::ADJUST);
    Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 400 * kRecordSize, kRecordSize);  // in window 1
    ASSERT_TRUE(node.locked());
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 5));
    EXPECT_EQ(board.users.window_lock(), WindowLock::NOT_TRIED);
    ASSERT_TRUE(board.users.hold_window_lock());
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);
    EXPECT_EQ(probe_record(board.path, LockKind::CLASSIC, 200), HELD_BY_US);
    EXPECT_EQ(probe(board.path, LockKind::CLASSIC, kWindow0End, kRecordSize), FREE) << "window 0 alone";
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_TRUE(board.users.hold_window_lock()) << "held still";

    ASSERT_TRUE(read_up_to(board, user, kStraddles0 + 10 - 6));  // record 337, window 1
    EXPECT_FALSE(board.users.hold_window_lock()) << "the node holds record 400";
    EXPECT_EQ(board.users.window_lock(), WindowLock::REFUSED);
    EXPECT_EQ(probe_record(board.path, LockKind::CLASSIC, 337), FREE);
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN) << "under its own record lock";
    EXPECT_FALSE(board.users.hold_window_lock());
    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();
    EXPECT_FALSE(board.users.hold_window_lock()) << "closed";
    std::string expected = board.bytes;
    expected[level_offset(5)] = 10;
    expected[level_offset(kStraddles0 + 10)] = 10;
    EXPECT_EQ(read_file(board.path), expected);

    Board local(test::users_file_bytes(numbered_callers(50)));
    local.open(Mode::LOCAL);
    ASSERT_TRUE(local.next(user));
    EXPECT_FALSE(local.users.hold_window_lock());
    EXPECT_EQ(probe(local.path, LockKind::OPEN_FILE_DESCRIPTION, 0, 0), FREE);
}

TEST(WindowLock, LetGoOnRequestAndTakenAgainByTheNextWriteBack) {
    Board board(test::users_file_bytes(numbered_callers(10)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    ASSERT_EQ(probe_record(board.path, LockKind::CLASSIC, 2), HELD_BY_US);

    board.users.release_lock();
    EXPECT_EQ(board.users.window_lock(), WindowLock::NOT_TRIED);
    EXPECT_EQ(probe(board.path, LockKind::CLASSIC, 0, 0), FREE);
    board.users.release_lock();  // nothing held: nothing happens

    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::HELD);
    EXPECT_EQ(probe_record(board.path, LockKind::CLASSIC, 9), HELD_BY_US);

    board.users.close();
    EXPECT_EQ(probe(board.path, LockKind::CLASSIC, 0, 0), FREE) << "closed, nothing locked";
    std::string expected = board.bytes;
    expected[level_offset(2)] = 10;
    expected[level_offset(3)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

TEST(WindowLock, LetGoWhenAWriteFails) {
    Board board(test::users_file_bytes(numbered_callers(6)));
    // As in AFailedWriteEndsTheWalkAndNamesTheFile: record 3's level byte
    // lies beyond what the child may write.
    int status = in_child([&board] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1200, 1200};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        board.open(Mode::ADJUST);
        UserRecord user;
        if (!read_up_to(board, user, 2)) return 11;
        if (board.write(10) != WriteBack::WRITTEN || board.users.window_lock() != WindowLock::HELD)
            return 12;
        if (probe(board.path, LockKind::CLASSIC, 0, 0) != HELD_BY_US) return 13;
        if (!board.next(user)) return 14;
        if (board.write(10) != WriteBack::FAILED || !board.users.failed()) return 15;
        if (probe(board.path, LockKind::CLASSIC, 0, 0) != FREE) return 16;  // before any close
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(RecordLockWait, BeforeWaitIsCalledBeforeTheWaitAndOnlyThen) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 3));
    Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 3 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    // The node lets go only once told so by the hook: a write-back that
    // called it after its wait, or not at all, would wait in vain.
    int waits = 0;
    board.before_wait = [&node, &waits] {
        if (++waits == 1) node.change_then_release(3 * kRecordSize + kDownloadsOffset, u16(4242));
    };
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(node.finish(), 0);

    // A record lock had at once is no wait.
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(waits, 1);
}

// One write-back per caller is one wait at most; asked again for the same
// caller (a run that still writes every step of a cascade), it waits no
// longer than lock_timeout_ms for that caller in all. A timed-out wait
// counts its whole time, so the figures are exact.
TEST(RecordLockWait, ACallerIsWaitedForAtMostOnceItsTimeout) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.lock_timeout_ms = 60;
    board.open(Mode::ADJUST);
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    HeldRecord first(board.path, 1);
    HeldRecord second(board.path, 2);
    ASSERT_TRUE(first.locked() && second.locked());
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 1));

    EXPECT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(board.ref.waited_ms, 60);
    EXPECT_EQ(board.write(5), WriteBack::LOCKED);
    EXPECT_EQ(waits, 1) << "the caller's time was spent";
    EXPECT_EQ(board.ref.waited_ms, 60);
    const long long first_waited = board.ref.waited_ms;

    // The next caller has a timeout of its own.
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.ref.waited_ms, 0);
    EXPECT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(first_waited + board.ref.waited_ms, 120);
    EXPECT_EQ(board.users.lock_waited_ms(), 120) << "the run's waits in all";
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

// The hooks around one wait: before_wait first, during_wait between its
// slices (the run's screen follows a resize then), after_wait last and
// once, however the wait ended. A slice that got its lock counts the time
// it took by the clock, which stands still here: a wait that ended at the
// node's release counts its timed-out slice alone.
TEST(RecordLockWait, DuringWaitComesBetweenItsSlicesAndAfterWaitEndsEveryWait) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.lock_timeout_ms = 60;
    board.options.wait_slice_ms = 20;
    board.options.clock = [] { return 5000LL; };
    board.open(Mode::ADJUST);
    std::string hooks;
    std::optional<HeldRecord> second;
    board.before_wait = [&hooks] { hooks += 'B'; };
    board.during_wait = [&hooks] { hooks += 'D'; };
    board.after_wait = [&hooks] { hooks += 'A'; };
    HeldRecord first(board.path, 1);
    second.emplace(board.path, 2);
    ASSERT_TRUE(first.locked() && second->locked());
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 1));
    EXPECT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_EQ(hooks, "BDDA") << "three slices of 20 ms";
    EXPECT_EQ(board.ref.waited_ms, 60) << "a slice that timed out took all of its time";

    hooks.clear();
    board.during_wait = [&hooks, &second] {
        hooks += 'D';
        second.reset();  // the node lets the second caller go during the wait
    };
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(hooks, "BDA");
    EXPECT_EQ(board.ref.waited_ms, 20) << "one slice timed out, the next got the lock at once";
    EXPECT_EQ(board.users.lock_waited_ms(), 80) << "the run's waits in all";
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
}

// Around a wait the run draws its screen, and a draw may take as long as a
// paused terminal likes: no lock of ours is on the file while any of the
// callbacks runs, and a node is never kept waiting by the screen. The wait
// that counts is the one that ends with the lock had: after_wait comes
// once the level is written and the record unlocked again. A write-back
// and an undo alike; a node in a process of its own, so that every lock
// this process lists is ours.
TEST(RecordLockWait, EveryCallbackRunsWithNoLockOfOursOnTheFile) {
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "write-back");
        Board board(test::users_file_bytes(numbered_callers(5)));
        board.options.wait_slice_ms = 5;
        board.open(Mode::ADJUST);
        UserRecord user;
        ASSERT_TRUE(read_up_to(board, user, 3));
        Node node(board.path, LockKind::CLASSIC, 3 * kRecordSize, kRecordSize);
        ASSERT_TRUE(node.locked());
        std::string hooks;
        auto look = [&](char hook) {
            hooks += hook;
            const std::vector<test::FileLock> ours = test::locks_held_by(::getpid(), board.path);
            EXPECT_TRUE(ours.empty()) << hook << ": " << test::describe(ours);
        };
        board.before_wait = [&] {
            look('B');
            node.release();  // the node is done: the wait ends with the lock had
        };
        board.during_wait = [&] { look('D'); };
        board.after_wait = [&] {
            look('A');
            EXPECT_EQ(read_file(board.path)[level_offset(3)], 10) << "the level is written before the wait ends";
        };
        if (undo) {
            EXPECT_EQ(board.users.undo_level(3, 10, 20, "CALLER 3").outcome, WriteBack::WRITTEN);
        } else {
            EXPECT_EQ(board.write(10), WriteBack::WRITTEN);
        }
        EXPECT_EQ(hooks.front(), 'B');
        EXPECT_EQ(hooks.back(), 'A');
        EXPECT_EQ(node.finish(), 0);
        EXPECT_TRUE(test::locks_held_by(::getpid(), board.path).empty());
        board.users.close();
    }
}

// A stop signal ends a wait for a record lock at once, whether it came
// just before the wait or arrives during it: the caller is left alone
// (STOPPED) and the run ends after it. Each case runs in a child of its
// own, whose handlers and recorded signal stay there. A wait that ran its
// course would take the minute of lock_timeout_ms.
enum class StopArrives { BEFORE_THE_WAIT, DURING_THE_WAIT };

void PrintTo(StopArrives when, std::ostream* out) {
    *out << (when == StopArrives::BEFORE_THE_WAIT ? "before the wait" : "during the wait");
}

class StopSignalInAWait : public ::testing::TestWithParam<StopArrives> {};

TEST_P(StopSignalInAWait, EndsItAtOnce) {
    const StopArrives when = GetParam();
    Board board(test::users_file_bytes(numbered_callers(5)));
    const int status = in_child([&board, when] {
        os::install_stop_signals();
        board.options.lock_timeout_ms = 60000;
        board.options.lock_wait_budget_ms = 120000;
        board.open(Mode::ADJUST);
        HeldRecord node(board.path, 3);
        if (!node.locked()) return 10;
        // DURING_THE_WAIT: a process of its own sends the signal once the
        // wait is about to begin; it lands before the first try or in a
        // pause between two.
        int order[2];
        if (::pipe(order) != 0) return 11;
        const pid_t walker = ::getpid();
        const pid_t sender = when == StopArrives::DURING_THE_WAIT ? ::fork() : 0;
        if (when == StopArrives::DURING_THE_WAIT && sender == 0) {
            char byte = 0;
            ::_exit(::read(order[0], &byte, 1) == 1 && ::kill(walker, SIGTERM) == 0 ? 0 : 1);
        }
        int waits = 0;
        board.before_wait = [&waits, &order, when] {
            ++waits;
            if (when == StopArrives::BEFORE_THE_WAIT) ::raise(SIGTERM);
            else if (::write(order[1], "w", 1) != 1) ::_exit(12);
        };
        UserRecord user;
        if (!read_up_to(board, user, 3)) return 13;
        if (board.write(10) != WriteBack::STOPPED) return 14;
        if (waits != 1) return 15;
        if (os::stop_signal() != SIGTERM) return 16;
        if (board.users.failed()) return 17;
        if (board.ref.waited_ms >= board.options.lock_timeout_ms) return 18;
        if (board.users.lock_waited_ms() >= board.options.lock_timeout_ms) return 18;
        if (sender > 0) {
            int sent = 0;
            if (::waitpid(sender, &sent, 0) != sender || sent != 0) return 19;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(board.path), board.bytes);
}

INSTANTIATE_TEST_SUITE_P(When, StopSignalInAWait,
                         ::testing::Values(StopArrives::BEFORE_THE_WAIT, StopArrives::DURING_THE_WAIT),
                         [](const ::testing::TestParamInfo<StopArrives>& p) {
                             return p.param == StopArrives::BEFORE_THE_WAIT ? "BeforeTheWait" : "DuringTheWait";
                         });

// The file layer on its own: a stop signal ends only a wait. A lock that
// is free is still had, and a try without waiting still says TIMED_OUT.
TEST(FileLock, AStopSignalEndsAWaitButTakesNoFreeLock) {
    Board board(test::users_file_bytes(numbered_callers(3)));
    const int status = in_child([&board] {
        os::install_stop_signals();
        if (::raise(SIGTERM) != 0 || os::stop_signal() != SIGTERM) return 10;
        os::File file;
        if (!file.open_regular_for_reading_and_writing(board.path)) return 11;
        HeldRecord node(board.path, 1);
        if (!node.locked()) return 12;
        if (file.lock_range(400, 400, 60000) != os::LockResult::STOPPED) return 13;
        if (file.lock_range(400, 400, 0) != os::LockResult::TIMED_OUT) return 14;
        if (file.lock_range(800, 400, 60000) != os::LockResult::LOCKED) return 15;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(RecordLockWait, AWholeFileLockTakenAfterTheBlockLockWasRefusedEndsTheWalkToo) {
    Board board(test::users_file_bytes(numbered_callers(10)));
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 5));
    {
        Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 8 * kRecordSize, kRecordSize);
        ASSERT_TRUE(node.locked());
        ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
        ASSERT_EQ(board.users.window_lock(), WindowLock::REFUSED);
        node.release();
        EXPECT_EQ(node.finish(), 0);
    }
    Node whole(board.path, LockKind::CLASSIC, 0, 0);
    ASSERT_TRUE(whole.locked());
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::FAILED);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(board.users.failure(),
              board.path + ": another program holds a lock on the whole file; nothing more was written");
    EXPECT_FALSE(board.next(user));
    whole.release();
    EXPECT_EQ(whole.finish(), 0);
    board.users.close();
    std::string expected = board.bytes;
    expected[level_offset(5)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

class LockWaitBudget : public ::testing::TestWithParam<LockKind> {};

TEST_P(LockWaitBudget, RecordLockWaitsEndTheWalkOnceTheyAddUpToTheBudget) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.lock_timeout_ms = 200;
    board.options.lock_wait_budget_ms = 300;
    board.open(Mode::ADJUST);
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    // Callers 1 and 2 stay locked; caller 0 is free.
    Node node(board.path, GetParam(), 1 * kRecordSize, 2 * kRecordSize);
    ASSERT_TRUE(node.locked());
    UserRecord user;

    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.window_lock(), WindowLock::REFUSED);

    // A whole timeout, 100 ms of the budget left.
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_FALSE(board.users.failed());

    // The rest of the budget, and the walk ends: nothing failed to write,
    // the run's waits ran out.
    ASSERT_TRUE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::WAITS_SPENT);
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(board.users.failed());
    EXPECT_EQ(board.users.failure(),
              board.path + ": records stayed locked by another program for 0.3 s in all; nothing more was written");
    EXPECT_FALSE(board.next(user));
    EXPECT_EQ(board.write(10), WriteBack::FAILED);

    node.release();
    EXPECT_EQ(node.finish(), 0);
    board.users.close();
    std::string expected = board.bytes;
    expected[level_offset(0)] = 10;
    EXPECT_EQ(read_file(board.path), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockWaitBudget, ::testing::Values(LockKind::OPEN_FILE_DESCRIPTION, LockKind::CLASSIC),
                         [](const ::testing::TestParamInfo<LockKind>& p) { return lock_kind_name(p.param); });

#endif

// ----------------------------------------------------------------------
// A users file replaced at its path during the run

enum class Replacement { RENAMED_OVER, REMOVED };

struct ReplacedCase {
    const char* what;
    Replacement how;
    int moves_before;  // callers moved before the path changes
    const char* note;  // after "PATH was replaced during the run; "
};

void PrintTo(const ReplacedCase& c, std::ostream* out) {
    *out << c.what;
}

class ReplacedDuringTheWalk : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedDuringTheWalk, EndsTheWalkAndCountsTheMovesThatWentToTheOldFile) {
    const ReplacedCase& c = GetParam();
    Board board(test::users_file_bytes(numbered_callers(10)));
    const std::string replacement = test::users_file_bytes(numbered_callers(7));
    const std::string kept = board.dir.file("KEPT");
    std::filesystem::create_hard_link(board.path, kept);
    board.options.replaced_check_ms = 0;  // at every caller
    board.open(Mode::ADJUST);
    UserRecord user;
    for (int i = 0; i < c.moves_before; ++i) {
        ASSERT_TRUE(board.next(user));
        ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    }
    if (c.how == Replacement::RENAMED_OVER) {
        const std::string fresh = board.dir.file("FRESH");
        write_file(fresh, replacement);
        ASSERT_EQ(::rename(fresh.c_str(), board.path.c_str()), 0);
    } else {
        ASSERT_EQ(::unlink(board.path.c_str()), 0);
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_TRUE(board.users.failed());
    EXPECT_EQ(board.users.failure(), board.path + " was replaced during the run; " + c.note);
    EXPECT_EQ(board.write(10), WriteBack::FAILED) << "nothing more is written";
    board.users.close();
    EXPECT_EQ(board.users.failure(), board.path + " was replaced during the run; " + c.note);

    std::string expected = board.bytes;
    for (int i = 0; i < c.moves_before; ++i) expected[level_offset(static_cast<std::size_t>(i))] = 10;
    EXPECT_EQ(read_file(kept), expected);
    if (c.how == Replacement::RENAMED_OVER) {
        EXPECT_EQ(read_file(board.path), replacement);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplacedDuringTheWalk,
    ::testing::Values(
        ReplacedCase{"RenamedOverBeforeAnyMove", Replacement::RENAMED_OVER, 0, "0 moves went to the replaced file"},
        ReplacedCase{"RenamedOverAfterOneMove", Replacement::RENAMED_OVER, 1, "1 move went to the replaced file"},
        ReplacedCase{"RenamedOverAfterThreeMoves", Replacement::RENAMED_OVER, 3, "3 moves went to the replaced file"},
        ReplacedCase{"RemovedAfterTwoMoves", Replacement::REMOVED, 2, "2 moves went to the replaced file"}),
    [](const ::testing::TestParamInfo<ReplacedCase>& p) { return p.param.what; });

TEST(ReplacedUsersFile, AByteAlreadyAtTheNewLevelIsNoMove) {
    Board board(test::users_file_bytes(numbered_callers(3)));  // levels 20, 21, 22
    board.options.replaced_check_ms = 0;
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(user.security_level()), WriteBack::WRITTEN);  // level 20 stays 20
    ASSERT_TRUE(board.next(user));
    ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
    ASSERT_EQ(::unlink(board.path.c_str()), 0);
    EXPECT_FALSE(board.next(user));
    EXPECT_EQ(board.users.failure(), board.path + " was replaced during the run; 1 move went to the replaced file");
}

// Between the checks while walking, the close still finds the file
// replaced, however the walk ended; a run that writes nothing cannot have
// lost anything.
TEST(ReplacedUsersFile, TheCloseFindsWhatTheWalkDidNotLookFor) {
    for (Mode mode : {Mode::ADJUST, Mode::LOCAL}) {
        SCOPED_TRACE(mode == Mode::ADJUST ? "adjust" : "local");
        Board board(test::users_file_bytes(numbered_callers(5)));
        board.options.replaced_check_ms = 1000000000;  // never while walking
        board.open(mode);
        UserRecord user;
        ASSERT_TRUE(read_up_to(board, user, 1));
        ASSERT_EQ(board.write(10), WriteBack::WRITTEN);
        const std::string fresh = board.dir.file("FRESH");
        write_file(fresh, "new");
        ASSERT_EQ(::rename(fresh.c_str(), board.path.c_str()), 0);
        EXPECT_TRUE(board.next(user));
        EXPECT_FALSE(board.users.failed());
        board.users.close();
        if (mode == Mode::ADJUST) {
            EXPECT_TRUE(board.users.failed());
            EXPECT_EQ(board.users.failure(),
                      board.path + " was replaced during the run; 1 move went to the replaced file");
        } else {
            EXPECT_FALSE(board.users.failed()) << board.users.failure();
        }
        EXPECT_EQ(read_file(board.path), "new");
    }
}

// The clock is looked at only now and then, but a wait for a record lock
// takes time: the check is made at the next record after it.
TEST(ReplacedUsersFile, AWaitForARecordLockMakesTheCheckDue) {
    Board board(test::users_file_bytes(numbered_callers(10)));
    const std::string kept = board.dir.file("KEPT");
    std::filesystem::create_hard_link(board.path, kept);
    const std::string fresh = board.dir.file("FRESH");
    write_file(fresh, test::users_file_bytes(numbered_callers(7)));
    board.options.replaced_check_ms = 20;
    board.options.lock_timeout_ms = 60;  // longer than replaced_check_ms
    board.open(Mode::ADJUST);
    // A node holds record 2: its write-back waits, and meanwhile the file
    // is renamed over.
    HeldRecord node(board.path, 2);
    ASSERT_TRUE(node.locked());
    board.before_wait = [&] { ASSERT_EQ(::rename(fresh.c_str(), board.path.c_str()), 0); };
    UserRecord user;
    ASSERT_TRUE(read_up_to(board, user, 2));
    ASSERT_EQ(board.write(10), WriteBack::LOCKED);
    EXPECT_FALSE(board.next(user)) << "the next record finds the file replaced";
    EXPECT_EQ(board.users.failure(), board.path + " was replaced during the run; 0 moves went to the replaced file");
    board.users.close();
    EXPECT_EQ(read_file(kept), board.bytes);
}

// A walk that stalled with its lock let go (output waiting for its
// reader, Ctrl-Z) looks at the clock again at its next record: a file
// replaced during the stall gets no move after it.
TEST(ReplacedUsersFile, AStallMakesTheCheckDueAtTheNextRecord) {
    Board board(test::users_file_bytes(numbered_callers(200)));
    const std::string fresh = board.dir.file("FRESH");
    write_file(fresh, test::users_file_bytes(numbered_callers(200)));
    board.options.replaced_check_ms = 1;
    long long now_ms = 1000;
    board.options.clock = [&now_ms] { return now_ms; };
    board.open(Mode::ADJUST);
    UserRecord user;
    now_ms += 2;
    ASSERT_TRUE(board.next(user));  // the clock is looked at, then not for a while
    ASSERT_EQ(::rename(fresh.c_str(), board.path.c_str()), 0);
    board.users.release_lock();
    now_ms += 3;  // the stall itself: longer than the check's cadence
    EXPECT_FALSE(board.next(user)) << "the record after the stall finds the file replaced";
    EXPECT_EQ(board.users.failure(), board.path + " was replaced during the run; 0 moves went to the replaced file");
    board.users.close();
}

TEST(ReplacedUsersFile, AFileChangedInPlaceIsTheSameFile) {
    Board board(test::users_file_bytes(numbered_callers(5)));
    board.options.replaced_check_ms = 0;
    board.open(Mode::ADJUST);
    UserRecord user;
    ASSERT_TRUE(board.next(user));
    poke(board.path, 2 * kRecordSize, std::string(kRecordSize, 'x'));
    std::filesystem::resize_file(board.path, 4 * kRecordSize);
    while (board.next(user)) {
    }
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

// ----------------------------------------------------------------------
// Putting a move of an earlier run back

TEST(UndoLevel, PutsTheOldLevelBackOnlyWhereTheRunsLevelAndTheCallerAreStillThere) {
    struct Case {
        const char* what;
        std::uint8_t on_disk;
        const char* name;  // as the journal holds it
        WriteBack outcome;
        bool other_caller;
    };
    // Record 1 is "CALLER 1" at level 21; the run moved it from 60 to 21.
    const Case cases[] = {
        {"still the run's level", 21, "CALLER 1", WriteBack::WRITTEN, false},
        {"changed since", 77, "CALLER 1", WriteBack::CHANGED, false},
        {"back at the old level", 60, "CALLER 1", WriteBack::CHANGED, false},
        {"another caller there now", 21, "CALLER 9", WriteBack::CHANGED, true},
        {"trailing blanks are no part of a name", 21, "CALLER 1 ", WriteBack::CHANGED, true},
    };
    for (const Case& c : cases) {
        Board board(test::users_file_bytes(numbered_callers(3)));
        board.bytes[level_offset(1)] = static_cast<char>(c.on_disk);
        write_file(board.path, board.bytes);
        board.open(Mode::ADJUST);
        const LevelUndo undo = board.users.undo_level(1, 60, 21, c.name);
        EXPECT_EQ(undo.outcome, c.outcome) << c.what;
        EXPECT_EQ(undo.level_on_disk, c.on_disk) << c.what;
        EXPECT_EQ(undo.other_caller, c.other_caller) << c.what;
        board.users.close();
        std::string expected = board.bytes;
        if (c.outcome == WriteBack::WRITTEN) expected[level_offset(1)] = 60;
        EXPECT_EQ(read_file(board.path), expected) << c.what;
    }
}

TEST(UndoLevel, ARecordNoLongerWholeIsGoneAndALockedOneIsWaitedForThenLeftAlone) {
    Board board(test::users_file_bytes(numbered_callers(3)));
    board.options.lock_timeout_ms = 200;
    board.open(Mode::ADJUST);
    EXPECT_EQ(board.users.undo_level(3, 60, 20, "CALLER 3").outcome, WriteBack::GONE);
    // 2^60 records of 400 bytes wrap round to offset 0: record 0 is not it.
    board.bytes[level_offset(0)] = 20;
    write_file(board.path, board.bytes);
    EXPECT_EQ(board.users.undo_level(std::uint64_t{1} << 60, 60, 20, "CALLER 0").outcome, WriteBack::GONE);
    EXPECT_EQ(board.users.undo_level(~std::uint64_t{0}, 60, 20, "CALLER 0").outcome, WriteBack::GONE);
    EXPECT_EQ(read_file(board.path), board.bytes);

#ifdef _WIN32
    // The node: another handle's lock, in this process.
    std::optional<HeldRecord> node;
    node.emplace(board.path, 2);
    ASSERT_TRUE(node->locked());
#else
    Node node(board.path, LockKind::OPEN_FILE_DESCRIPTION, 2 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
#endif
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board.users.undo_level(2, 60, 22, "CALLER 2").outcome, WriteBack::LOCKED);
#ifdef _WIN32
    // Windows times the wait by GetTickCount64, whose tick may be 16 ms.
    constexpr long long kClockTick = 16;
#else
    constexpr long long kClockTick = 0;
#endif
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              200 - kClockTick);
    EXPECT_EQ(waits, 1);
#ifdef _WIN32
    node.reset();
#else
    node.release();
    EXPECT_EQ(node.finish(), 0);
#endif
    // Free again: put back.
    EXPECT_EQ(board.users.undo_level(2, 60, 22, "CALLER 2").outcome, WriteBack::WRITTEN);
    board.users.close();
    std::string expected = board.bytes;
    expected[level_offset(2)] = 60;
    EXPECT_EQ(read_file(board.path), expected);
}

// A run that decides a window's callers before it writes them back: each
// record of the window the walk is in, and no other.
TEST(QueuedWriteBack, WritesRecordsOfTheWindowTheWalkIsInAndNoOther) {
    // Records 0..326 end in the first window.
    Board board(test::users_file_bytes(numbered_callers(static_cast<int>(kStraddles0) + 5)));
    board.open(Mode::ADJUST);
    UserRecord user;
    std::vector<RecordRef> refs;
    for (std::uint64_t i = 0; i + 1 < kStraddles0; ++i) {
        ASSERT_TRUE(board.next(user));
        refs.push_back(board.ref);
    }
    EXPECT_FALSE(board.users.next_leaves_window()) << "record 326 ends in the first window";
    ASSERT_TRUE(board.next(user));
    refs.push_back(board.ref);
    EXPECT_TRUE(board.users.next_leaves_window()) << "record 327 ends in the second";
    const std::size_t last = kStraddles0 - 1;
    EXPECT_EQ(refs[3].number(), 3u);
    EXPECT_EQ(refs[3].level_read, 20);
    EXPECT_EQ(board.users.write_level(refs[3], 7), WriteBack::WRITTEN);
    EXPECT_EQ(board.users.write_level(refs[last], 7), WriteBack::WRITTEN);
    RecordRef not_as_read = refs[5];
    not_as_read.level_read = 99;
    EXPECT_EQ(board.users.write_level(not_as_read, 7), WriteBack::CHANGED) << "not the level read";
    RecordRef next_one = refs[last];
    next_one.offset += kRecordSize;
    EXPECT_EQ(board.users.write_level(next_one, 7), WriteBack::GONE) << "not yet delivered";
    board.users.close();
    std::string expected = board.bytes;
    expected[level_offset(3)] = 7;
    expected[level_offset(last)] = 7;
    EXPECT_EQ(read_file(board.path), expected);
}

}  // namespace
}  // namespace tally

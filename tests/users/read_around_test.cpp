// The users file where locks are mandatory (Windows): a lock there keeps
// every other open from reading the bytes it covers. Here, where locks are
// advisory, a read hook makes a read that overlaps another open's lock
// answer os::kRangeLocked, as a Windows read answers ERROR_LOCK_VIOLATION,
// and the node's lock is an open of the file's own in this process (an
// open-file-description lock conflicts with ours all the same).

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "os/file.h"
#include "os/signals.h"
#include "support/fixtures.h"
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


// How a test opens the file: for reading alone as LOCAL does, or for
// reading and writing as ADJUST does.
enum class Mode { LOCAL, ADJUST };

// Reads through read, which a test may wrap.
class HookedReader : public UsersReader {
public:
    std::function<std::ptrdiff_t(os::File&, void*, std::size_t, std::uint64_t)> read;

    std::ptrdiff_t read_at(os::File& file, void* buffer, std::size_t size, std::uint64_t offset) override {
        return read(file, buffer, size, offset);
    }
};

// A users file opened as on Windows: no window lock, and reads that meet a
// lock are refused whole. options are the open's (set before open); the
// waits' callbacks may be set at any time; ref is the record delivered
// last.
struct MandatoryBoard {
    TempDir dir;
    std::string path = dir.file("USERS");
    std::string bytes;
    UsersFile users;
    HookedReader reader;
    UsersOptions options;
    RecordRef ref;
    int locked_reads = 0;  // reads the hook refused
    std::function<void()> before_wait;
    std::optional<LockWait> last_wait;   // what the waits' before was told last
    bool reading_locked_record = false;  // between the waits' before and after of a record read again
    // The ranges the test's nodes hold (NodeLock): under Wine a read does
    // not meet another handle's lock as a Windows read does, nor does
    // conflicting_lock tell where one lies, so there the nodes say it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> node_ranges;

    explicit MandatoryBoard(std::string contents) : bytes(std::move(contents)) {
        write_file(path, bytes);
        options.mandatory_locks = true;
        options.wait_slice_ms = 10;
        reader.read = [this](os::File& file, void* buffer, std::size_t size, std::uint64_t offset) {
            if (meets_a_node(file, offset, size)) {
                ++locked_reads;
                return os::kRangeLocked;
            }
            return file.read_at(buffer, size, offset);
        };
    }

    bool meets_a_node([[maybe_unused]] os::File& file, std::uint64_t offset, std::size_t size) const {
#ifdef _WIN32
        for (const auto& [start, length] : node_ranges)
            if (offset < start + length && start < offset + size) return true;
        return false;
#else
        os::LockInfo lock;
        return file.conflicting_lock(offset, size, lock);
#endif
    }

    void open(Mode mode) {
        options.for_writing = mode == Mode::ADJUST;
        options.reader = &reader;
        users.set_waits({[this](const LockWait& wait) {
                             last_wait = wait;
                             reading_locked_record = wait.reading;
                             if (before_wait) before_wait();
                         },
                         nullptr, [this] { reading_locked_record = false; }});
        std::string why;
        ASSERT_TRUE(users.open(path, options, why)) << why;
    }

    bool next(UserView& user) { return users.next(user, ref); }
    WriteBack write(std::uint8_t final_level) { return users.write_level(ref, final_level); }

    std::string record(std::size_t index) const { return bytes.substr(index * kRecordSize, kRecordSize); }
};

// A node's lock on a record, through an open of its own, until released.
class NodeLock {
public:
    NodeLock(MandatoryBoard& board, std::uint64_t start, std::uint64_t length)
        : board_(board), start_(start), length_(length) {
        locked_ = file_.open_regular_for_reading_and_writing(board.path) &&
                  file_.lock_range(start, length, 0) == os::LockResult::LOCKED;
        if (locked_) board_.node_ranges.emplace_back(start, length);
    }
    ~NodeLock() { release(); }
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;
    bool locked() const { return locked_; }
    void release() {
        if (!locked_) return;
        file_.unlock_range(start_, length_);
        std::erase(board_.node_ranges, std::pair{start_, length_});
        locked_ = false;
    }

private:
    MandatoryBoard& board_;
    os::File file_;
    std::uint64_t start_;
    std::uint64_t length_;
    bool locked_ = false;
};

// Where the locked record lies: the first, one straddling two 16 KiB
// blocks, one straddling two 128 KiB reads (bytes 130800..131199 around
// 131072), and the last.
struct LockedCase {
    const char* what;
    std::size_t record;
};

void PrintTo(const LockedCase& c, std::ostream* out) {
    *out << c.what;
}

constexpr int kRecords = 700;  // three reads of 128 KiB and part of a fourth

const LockedCase kLockedCases[] = {
    {"TheFirst", 0},
    {"OneStraddlingTwoBlocks", 40},
    {"OneStraddlingTwoReads", 327},
    {"TheLast", kRecords - 1},
};

std::string locked_case_name(const ::testing::TestParamInfo<LockedCase>& p) {
    return p.param.what;
}

class LockedRecordRead : public ::testing::TestWithParam<LockedCase> {};

// The node lets go while the walk waits: the record is read then, under
// a lock of our own, and the walk delivers every record as stored.
TEST_P(LockedRecordRead, IsReadAgainOnceTheLockIsGone) {
    const std::size_t locked = GetParam().record;
    MandatoryBoard board(test::users_file_bytes(numbered_callers(kRecords)));
    board.open(Mode::LOCAL);
    NodeLock node(board, locked * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    int waits = 0;
    bool named = false;
    board.before_wait = [&] {
        ++waits;
        named = board.last_wait && board.last_wait->reading && board.last_wait->record == locked;
        node.release();
    };
    UserView user;
    for (std::size_t i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i << ": " << board.users.failure();
        EXPECT_EQ(board.ref.status, ReadStatus::READ) << "record " << i;
        ASSERT_EQ(record_bytes(user), board.record(i)) << "record " << i;
        ASSERT_EQ(board.ref.number(), i);
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    EXPECT_GE(board.locked_reads, 1) << "the walk's read met the lock";
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(named) << "while it waits, the walk says which record it waits for";
    EXPECT_FALSE(board.reading_locked_record);
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

// The node keeps the record: once the caller's wait is over it is
// delivered unread, all zeros, and never written; the walk goes on with
// every other record as stored.
TEST_P(LockedRecordRead, StillLockedAfterTheWaitIsDeliveredUnreadAndLeftAlone) {
    const std::size_t locked = GetParam().record;
    MandatoryBoard board(test::users_file_bytes(numbered_callers(kRecords)));
    board.options.lock_timeout_ms = 30;
    board.open(Mode::ADJUST);
    NodeLock node(board, locked * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    UserView user;
    for (std::size_t i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i << ": " << board.users.failure();
        ASSERT_EQ(board.ref.number(), i);
        if (i != locked) {
            EXPECT_EQ(board.ref.status, ReadStatus::READ) << "record " << i;
            ASSERT_EQ(record_bytes(user), board.record(i)) << "record " << i;
            continue;
        }
        EXPECT_EQ(board.ref.status, ReadStatus::LOCKED);
        EXPECT_EQ(record_bytes(user), std::string(kRecordSize, '\0'));
        EXPECT_EQ(board.write(99), WriteBack::LOCKED) << "an unread record has no level to compare";
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    node.release();
    board.users.close();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

INSTANTIATE_TEST_SUITE_P(Where, LockedRecordRead, ::testing::ValuesIn(kLockedCases), locked_case_name);

// A write-back locks only its record, for its read and its write: once
// it is done nothing of the window stays locked, where on POSIX the window
// lock keeps the window's other records until the walk leaves it.
struct BlockCase {
    const char* what;
    bool mandatory;
    bool node_may_lock_after;
};

void PrintTo(const BlockCase& c, std::ostream* out) {
    *out << c.what;
}

class WriteBackLocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(WriteBackLocks, OnlyTheRecordForItsReadAndWriteWhereLocksAreMandatory) {
    const BlockCase& c = GetParam();
    MandatoryBoard board(test::users_file_bytes(numbered_callers(60)));
    board.options.mandatory_locks = c.mandatory;
    board.open(Mode::ADJUST);
    UserView user;
    for (int i = 0; i <= 2; ++i) ASSERT_TRUE(board.next(user));
    const std::uint8_t level = user.security_level();
    ASSERT_EQ(board.write(static_cast<std::uint8_t>(level + 1)), WriteBack::WRITTEN);
    EXPECT_EQ(static_cast<std::uint8_t>(read_file(board.path)[2 * kRecordSize + kSecurityLevelOffset]), level + 1);
    EXPECT_EQ(board.users.window_lock() == WindowLock::HELD, !c.mandatory);
    NodeLock node(board, 5 * kRecordSize, kRecordSize);
    EXPECT_EQ(node.locked(), c.node_may_lock_after) << "a node's lock on another record of the window";
    node.release();
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
}

INSTANTIATE_TEST_SUITE_P(Locks, WriteBackLocks,
                         ::testing::Values(BlockCase{"Mandatory", true, true}, BlockCase{"Advisory", false, false}),
                         [](const ::testing::TestParamInfo<BlockCase>& p) { return p.param.what; });

// The lock a run takes to read a record a node held: in LOCAL mode a
// shared one (the file is open for reading alone, and the other nodes may
// go on reading the caller), in ADJUST mode an exclusive one. Seen from
// another open while the run reads the record under it.
struct LockKindCase {
    const char* what;
    Mode mode;
    bool others_may_share;
};

void PrintTo(const LockKindCase& c, std::ostream* out) {
    *out << c.what;
}

class ReadUnderOwnLock : public ::testing::TestWithParam<LockKindCase> {};

TEST_P(ReadUnderOwnLock, IsSharedInLocalAndExclusiveInAdjust) {
    const LockKindCase& c = GetParam();
    MandatoryBoard board(test::users_file_bytes(numbered_callers(10)));
    board.open(c.mode);
    const std::uint64_t start = 3 * kRecordSize;
    NodeLock node(board, start, kRecordSize);
    ASSERT_TRUE(node.locked());
    board.before_wait = [&node] { node.release(); };
    int looked = 0;
    os::LockResult shared = os::LockResult::FAILED;
    os::LockResult exclusive = os::LockResult::FAILED;
    const auto read_as_before = board.reader.read;
    board.reader.read = [&](os::File& file, void* buffer, std::size_t size, std::uint64_t offset) {
        if (board.reading_locked_record && offset == start && looked++ == 0) {
            os::File other;
            if (other.open_regular_for_reading_and_writing(board.path)) {
                shared = other.lock_range(start, kRecordSize, 0, os::LockKind::SHARED);
                if (shared == os::LockResult::LOCKED) other.unlock_range(start, kRecordSize);
                exclusive = other.lock_range(start, kRecordSize, 0, os::LockKind::EXCLUSIVE);
                if (exclusive == os::LockResult::LOCKED) other.unlock_range(start, kRecordSize);
            }
        }
        return read_as_before(file, buffer, size, offset);
    };
    UserView user;
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i << ": " << board.users.failure();
        ASSERT_EQ(record_bytes(user), board.record(i)) << "record " << i;
    }
    EXPECT_EQ(looked, 1) << "the record was read under a lock of the run's own";
    EXPECT_EQ(shared, c.others_may_share ? os::LockResult::LOCKED : os::LockResult::TIMED_OUT);
    EXPECT_EQ(exclusive, os::LockResult::TIMED_OUT) << "a node could rewrite the record while the run reads it";
    board.users.close();
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    EXPECT_EQ(read_file(board.path), board.bytes);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadUnderOwnLock,
                         ::testing::Values(LockKindCase{"Local", Mode::LOCAL, true},
                                           LockKindCase{"Adjust", Mode::ADJUST, false}),
                         [](const ::testing::TestParamInfo<LockKindCase>& p) { return p.param.what; });

// Records that stay locked use up the run's budget for waits like the
// write-backs do, and then end the walk, saying why.
TEST(LockedRecordRead, WaitsEndTheWalkOnceTheyAddUpToTheBudget) {
    MandatoryBoard board(test::users_file_bytes(numbered_callers(20)));
    board.options.lock_timeout_ms = 40;
    board.options.lock_wait_budget_ms = 60;
    board.open(Mode::LOCAL);
    NodeLock first(board, 4 * kRecordSize, kRecordSize);
    NodeLock second(board, 9 * kRecordSize, kRecordSize);
    ASSERT_TRUE(first.locked() && second.locked());
    UserView user;
    for (std::size_t i = 0; i < 9; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i;
        EXPECT_EQ(board.ref.status, i == 4 ? ReadStatus::LOCKED : ReadStatus::READ) << "record " << i;
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_TRUE(board.users.failed());
    EXPECT_EQ(board.users.failure(),
              board.path + ": records stayed locked by another program for 0.06 s in all; the walk ended there");
}

// A lock over the end of the file, where the last record is cut short: the
// walk ends there as it does without the lock, with nothing unread.
TEST(LockedRecordRead, ALockOverTheCutEndOfTheFileEndsTheWalkThere) {
    MandatoryBoard board(test::users_file_bytes(numbered_callers(10)) + std::string(100, 'x'));
    board.open(Mode::LOCAL);
    NodeLock node(board, 10 * kRecordSize, kRecordSize);
    ASSERT_TRUE(node.locked());
    int waits = 0;
    board.before_wait = [&waits] { ++waits; };
    UserView user;
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(board.next(user)) << "record " << i;
        ASSERT_EQ(record_bytes(user), board.record(i));
    }
    EXPECT_FALSE(board.next(user));
    EXPECT_FALSE(board.users.failed()) << board.users.failure();
    EXPECT_EQ(waits, 0);
    EXPECT_GE(board.locked_reads, 1);
}

// Not on Windows: a child made by fork, and raise(SIGINT) as the stop
// (tests/windows/excluded.txt).
#ifndef _WIN32
// A stop signal during the wait for a locked record ends the wait at once:
// the caller is delivered unread (STOPPED). In a child of its own, whose
// handlers and recorded signal stay there; the wait would otherwise take
// the minute of lock_timeout_ms.
TEST(LockedRecordRead, AStopSignalEndsTheWaitAndTheCallerIsUnread) {
    MandatoryBoard board(test::users_file_bytes(numbered_callers(5)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        os::install_stop_signals();
        board.options.lock_timeout_ms = 60000;
        board.options.lock_wait_budget_ms = 120000;
        board.open(Mode::LOCAL);
        NodeLock node(board, 2 * kRecordSize, kRecordSize);
        if (!node.locked()) ::_exit(10);
        board.before_wait = [] { ::raise(SIGINT); };
        UserView user;
        for (int i = 0; i < 2; ++i)
            if (!board.next(user) || board.ref.status != ReadStatus::READ) ::_exit(11);
        if (!board.next(user)) ::_exit(12);
        if (board.ref.status != ReadStatus::STOPPED) ::_exit(13);
        if (board.users.lock_waited_ms() >= 60000 || board.users.failed()) ::_exit(14);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

}  // namespace
}  // namespace tally

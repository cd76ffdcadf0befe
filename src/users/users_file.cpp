#include "users/users_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/terminal.h"

namespace tally {

namespace {

std::uint64_t block_of(std::uint64_t offset) {
    return offset - offset % kUsersBlockSize;
}

void unlock_block(UsersFile& users) {
    if (users.block_lock != BlockLock::HELD) return;
    users.file.unlock_range(users.lock_start, users.lock_length);
    users.block_lock = BlockLock::NOT_TRIED;
}

void fail_because(UsersFile& users, std::string why) {
    users.failed = true;
    users.failure = std::move(why);
    users.last_write_back = WriteBack::FAILED;
    unlock_block(users);
}

void fail(UsersFile& users) {
    fail_because(users, users.path + ": " + os::last_error_text());
}

// "30 s", "0.25 s": a wait budget as the operator reads it.
std::string seconds_text(int ms) {
    std::string text = std::to_string(ms / 1000);
    if (int rest = ms % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

// Whether the lock that keeps us from [offset, offset + length) lies over
// the whole file, from its start to its end or over all of its length:
// then no record of it will come free for a while. A node's lock on the
// only caller of a board covers the file too, but it is a record lock and
// soon let go. A lock gone meanwhile is none.
bool whole_file_locked(UsersFile& users, std::uint64_t offset, std::uint64_t length) {
    os::LockInfo lock;
    if (!users.file.conflicting_lock(offset, length, lock) || lock.start != 0) return false;
    if (lock.length == 0) return true;
    std::uint64_t file_size = 0;
    return lock.length > kRecordSize && users.file.size(file_size) && lock.length >= file_size;
}

void fail_whole_file_locked(UsersFile& users) {
    fail_because(users, users.path + ": another program holds a lock on the whole file; nothing more was written");
}

// Whether the path still leads to the file we have open. A path that is
// gone, or that cannot be looked at, does not.
bool replaced(const UsersFile& users) {
    const os::PathInfo now = os::inspect_path(users.path);
    return now.kind == os::PathKind::MISSING || now.id != users.opened_id;
}

void fail_replaced(UsersFile& users) {
    const std::uint64_t moves = users.levels_written;
    fail_because(users, users.path + " was replaced during the run; " + std::to_string(moves) +
                            (moves == 1 ? " move went" : " moves went") + " to the replaced file");
}

// At most once every replaced_check_ms: every move from now on would go to
// a file the board no longer uses.
bool check_replaced_now_and_then(UsersFile& users) {
    if (users.mode != RunMode::ADJUST) return true;
    const long long now = os::monotonic_ms();
    if (now - users.replaced_checked_at_ms < users.replaced_check_ms) return true;
    users.replaced_checked_at_ms = now;
    if (!replaced(users)) return true;
    fail_replaced(users);
    return false;
}

// Loads the buffer from the block that holds file offset at. A buffer
// that ended short before is fetched again, so a file that grew meanwhile
// is read on.
bool fill_buffer(UsersFile& users, std::uint64_t at) {
    users.buffer_offset = block_of(at);
    users.buffer_length = 0;
    std::ptrdiff_t n = users.file.read_at(users.buffer.data(), users.buffer.size(), users.buffer_offset);
    if (n < 0) {
        fail(users);
        return false;
    }
    users.buffer_length = static_cast<std::size_t>(n);
    return true;
}

bool in_buffer(const UsersFile& users, std::uint64_t at) {
    return at >= users.buffer_offset && at - users.buffer_offset < users.buffer_length;
}

void leave_alone(UsersFile& users, const UserRecord& user, WriteBack why) {
    users.last_write_back = why;
    if (users.record_left_alone) return;
    users.record_left_alone = true;
    users.left_alone.emplace_back(user.name());
}

// Tries the lock over every record that overlaps the block the walk is
// in, once, without waiting: a node holding one of them is served first,
// and the write-backs of this block lock their records one by one.
void try_block_lock(UsersFile& users) {
    const std::uint64_t first = users.block_offset / kRecordSize;
    const std::uint64_t last = (users.block_offset + kUsersBlockSize - 1) / kRecordSize;
    users.lock_start = first * kRecordSize;
    users.lock_length = (last + 1 - first) * kRecordSize;
    const bool locked = users.file.lock_range(users.lock_start, users.lock_length, 0) == os::LockResult::LOCKED;
    users.block_lock = locked ? BlockLock::HELD : BlockLock::REFUSED;
    if (!locked && whole_file_locked(users, users.lock_start, users.lock_length)) fail_whole_file_locked(users);
}

// With the record locked: the level byte is written only when the disk
// still holds the level this run last saw there.
WriteBack write_level_if_unchanged(UsersFile& users, std::uint8_t level) {
    const std::uint64_t at = users.record_offset + kSecurityLevelOffset;
    std::uint8_t on_disk = 0;
    std::ptrdiff_t n = users.file.read_at(&on_disk, 1, at);
    if (n < 0) {
        fail(users);
        return WriteBack::FAILED;
    }
    // A record that is gone (the file was cut) has changed too.
    if (n == 0 || on_disk != users.level_on_disk) return WriteBack::CHANGED;
    if (on_disk != level) {
        if (!users.file.write_all_at(&level, 1, at)) {
            fail(users);
            return WriteBack::FAILED;
        }
        users.level_on_disk = level;
        ++users.levels_written;
    }
    return WriteBack::WRITTEN;
}

// Waits for the record's lock, within lock_timeout_ms and what is left of
// the run's lock_wait_budget_ms, after telling before_wait.
os::LockResult wait_for_record_lock(UsersFile& users) {
    const long long budget_left = users.lock_wait_budget_ms - users.lock_waited_ms;
    if (budget_left <= 0) return os::LockResult::TIMED_OUT;
    if (users.before_wait) users.before_wait();
    const int wait_ms = static_cast<int>(std::min<long long>(users.lock_timeout_ms, budget_left));
    const long long started = os::monotonic_ms();
    const os::LockResult lock = users.file.lock_range(users.record_offset, kRecordSize, wait_ms);
    // A wait that timed out took all of its time.
    users.lock_waited_ms +=
        lock == os::LockResult::TIMED_OUT ? wait_ms : std::max<long long>(0, os::monotonic_ms() - started);
    return lock;
}

// The record lock of one write-back, when the block lock was refused.
WriteBack write_level_under_record_lock(UsersFile& users, std::uint8_t level) {
    os::LockResult lock = users.file.lock_range(users.record_offset, kRecordSize, 0);
    if (lock == os::LockResult::TIMED_OUT) {
        bool whole_file = whole_file_locked(users, users.record_offset, kRecordSize);
        if (!whole_file && users.lock_timeout_ms > 0) {
            lock = wait_for_record_lock(users);
            // A lock over the whole file may have been taken meanwhile.
            whole_file =
                lock == os::LockResult::TIMED_OUT && whole_file_locked(users, users.record_offset, kRecordSize);
        }
        if (whole_file) {
            fail_whole_file_locked(users);
            return WriteBack::FAILED;
        }
        if (lock == os::LockResult::TIMED_OUT && users.lock_waited_ms >= users.lock_wait_budget_ms) {
            fail_because(users, users.path + ": records stayed locked by another program for " +
                                    seconds_text(users.lock_wait_budget_ms) + " in all; nothing more was written");
            return WriteBack::FAILED;
        }
    }
    if (lock != os::LockResult::LOCKED) return WriteBack::LOCK_FAILED;
    const WriteBack outcome = write_level_if_unchanged(users, level);
    users.file.unlock_range(users.record_offset, kRecordSize);
    return outcome;
}

}  // namespace

bool open_users_file(UsersFile& users, const std::string& path_in_use, RunMode mode, std::string& why) {
    // Opened for writing in LOCAL mode too: a file the board could not
    // write is no users file to judge.
    if (!users.file.open_regular_for_reading_and_writing(path_in_use)) {
        why = path_in_use + ": " + os::last_error_text();
        return false;
    }
    users.mode = mode;
    users.path = path_in_use;
    users.opened_id = users.file.id();
    users.replaced_checked_at_ms = os::monotonic_ms();
    users.levels_written = 0;
    users.lock_waited_ms = 0;
    users.buffer_offset = 0;
    users.buffer_length = 0;
    users.next_offset = 0;
    users.block_offset = 0;
    users.have_record = false;
    users.block_lock = BlockLock::NOT_TRIED;
    users.failed = false;
    users.failure.clear();
    users.left_alone.clear();
    users.last_write_back = WriteBack::NONE;
    return true;
}

bool read_next_user(UsersFile& users, UserRecord& user) {
    users.have_record = false;
    if (users.failed || !users.file.is_open()) return false;
    if (!check_replaced_now_and_then(users)) return false;
    std::size_t got = 0;
    while (got < kRecordSize) {
        const std::uint64_t at = users.next_offset + got;
        if (!in_buffer(users, at)) {
            // At the end (maybe inside a record) the walk is over: nothing
            // of the file stays locked.
            if (!fill_buffer(users, at) || !in_buffer(users, at)) {
                unlock_block(users);
                return false;
            }
        }
        const auto from = static_cast<std::size_t>(at - users.buffer_offset);
        const std::size_t n = std::min(kRecordSize - got, users.buffer_length - from);
        std::memcpy(user.bytes.data() + got, users.buffer.data() + from, n);
        got += n;
    }
    users.record_offset = users.next_offset;
    users.next_offset += kRecordSize;
    const std::uint64_t block = block_of(users.next_offset - 1);
    if (block != users.block_offset) {
        // The walk has left the block: its records are free for the nodes.
        unlock_block(users);
        users.block_lock = BlockLock::NOT_TRIED;
        users.block_offset = block;
    }
    users.level_on_disk = user.security_level();
    users.have_record = true;
    users.record_left_alone = false;
    return true;
}

bool write_back_user(UsersFile& users, const UserRecord& user) {
    if (users.mode == RunMode::LOCAL) {
        users.last_write_back = WriteBack::SKIPPED;
        return true;
    }
    if (users.failed) return false;
    if (!users.have_record) return true;  // nothing was delivered to write back

    if (users.block_lock == BlockLock::NOT_TRIED) try_block_lock(users);
    if (users.failed) return false;
    const WriteBack outcome = users.block_lock == BlockLock::HELD
                                  ? write_level_if_unchanged(users, user.security_level())
                                  : write_level_under_record_lock(users, user.security_level());
    if (outcome == WriteBack::CHANGED || outcome == WriteBack::LOCK_FAILED) leave_alone(users, user, outcome);
    else users.last_write_back = outcome;
    return outcome != WriteBack::FAILED;
}

void release_users_lock(UsersFile& users) {
    unlock_block(users);
}

void close_users_file(UsersFile& users) {
    unlock_block(users);
    // However the walk ended, the moves it made must be where the board
    // looks for them.
    if (users.file.is_open() && users.mode == RunMode::ADJUST && !users.failed && replaced(users))
        fail_replaced(users);
    const bool closed = users.file.close();
    // Only a run that wrote can lose anything by a failed close.
    if (!closed && users.mode == RunMode::ADJUST && !users.failed) fail(users);
}

}  // namespace tally

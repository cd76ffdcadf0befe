#include "users/users_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/terminal.h"

namespace tally {

namespace {

using users_detail::block_of;

void unlock_block(UsersFile& users) {
    if (users.block_lock != BlockLock::HELD) return;
    users.file.unlock_range(users.lock_start, users.lock_length);
    users.block_lock = BlockLock::NOT_TRIED;
}

void fail_because(UsersFile& users, std::string why) {
    users.failed = true;
    users.inline_end = 0;
    users.failure = std::move(why);
    unlock_block(users);
}

void fail(UsersFile& users) {
    fail_because(users, users.path + ": " + os::last_error_text());
}

// Every read of the file: the test hook's, when one is set.
std::ptrdiff_t read_range(UsersFile& users, void* buffer, std::size_t size, std::uint64_t offset) {
    if (users.read_hook) return users.read_hook(users.file, buffer, size, offset);
    return users.file.read_at(buffer, size, offset);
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
// a file the board no longer uses. The clock itself is looked at once every
// kReplacedCheckRecords records, and at every one when the check is to be
// made at every one.
bool check_replaced_now_and_then(UsersFile& users) {
    if (users.mode != RunMode::ADJUST) return true;
    if (users.records_until_clock > 0) {
        --users.records_until_clock;
        return true;
    }
    users.records_until_clock = users.replaced_check_ms > 0 ? kReplacedCheckRecords - 1 : 0;
    const long long now = os::monotonic_ms();
    if (now - users.replaced_checked_at_ms < users.replaced_check_ms) return true;
    users.replaced_checked_at_ms = now;
    if (!replaced(users)) return true;
    fail_replaced(users);
    return false;
}

// Where locks are mandatory, a read that met a node's lock: each record
// of it is read on its own, and one that is locked is noted as unread,
// its bytes zeros, to be read again when the walk comes to it.
bool read_around_locks(UsersFile& users) {
    std::uint64_t file_size = 0;
    if (!users.file.size(file_size)) {
        fail(users);
        return false;
    }
    const std::uint64_t start = users.buffer_offset;
    const std::uint64_t end = std::min<std::uint64_t>(start + kUsersReadSize, std::max(file_size, start));
    std::uint64_t at = start;
    while (at < end) {
        const std::uint64_t record = at / kRecordSize;
        const std::uint64_t piece_end = std::min(end, (record + 1) * kRecordSize);
        const auto length = static_cast<std::size_t>(piece_end - at);
        std::uint8_t* into = users.buffers->read.data() + (at - start);
        const std::ptrdiff_t n = read_range(users, into, length, at);
        if (n == os::kRangeLocked) {
            if (users.unread_records.empty() || users.unread_records.back() != record)
                users.unread_records.push_back(record);
            std::memset(into, 0, length);
        } else if (n < 0) {
            fail(users);
            return false;
        } else if (static_cast<std::size_t>(n) < length) {
            at += static_cast<std::uint64_t>(n);  // the file was cut meanwhile: it ends here
            break;
        }
        at = piece_end;
    }
    users.buffer_length = static_cast<std::size_t>(at - start);
    return true;
}

// Loads the buffer from the block that holds file offset at. A buffer
// that ended short before is fetched again, so a file that grew meanwhile
// is read on.
bool fill_buffer(UsersFile& users, std::uint64_t at) {
    users.buffer_offset = block_of(at);
    users.buffer_length = 0;
    std::ptrdiff_t n = read_range(users, users.buffers->read.data(), users.buffers->read.size(), users.buffer_offset);
    if (n == os::kRangeLocked && users.mandatory_locks) return read_around_locks(users);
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

// Where the level byte of the current record lies in the block lock's
// range, as an index of block_levels.
std::size_t block_index(const UsersFile& users) {
    return static_cast<std::size_t>((users.record_offset - users.lock_start) / kRecordSize);
}

// Tries the lock over every record that overlaps the block the walk is
// in, once, without waiting: a node holding one of them is served first,
// and the write-backs of this block lock their records one by one. Once
// had, the range is read in one go: no program that locks can change its
// level bytes until the lock is let go, so what they hold now, with our
// own writes, is what the moves compare with.
void try_block_lock(UsersFile& users) {
    const std::uint64_t first = users.block_offset / kRecordSize;
    const std::uint64_t last = (users.block_offset + kUsersBlockSize - 1) / kRecordSize;
    users.lock_start = first * kRecordSize;
    users.lock_length = (last + 1 - first) * kRecordSize;
    const os::LockResult lock = users.file.lock_range(users.lock_start, users.lock_length, 0);
    if (lock == os::LockResult::FAILED) {
        fail(users);
        return;
    }
    if (lock != os::LockResult::LOCKED) {
        users.block_lock = BlockLock::REFUSED;
        if (whole_file_locked(users, users.lock_start, users.lock_length)) fail_whole_file_locked(users);
        return;
    }
    users.block_lock = BlockLock::HELD;
    const std::uint8_t* range = users.buffers->range.data() + users.lock_start % kPageSize;
    const std::ptrdiff_t n = read_range(users, users.buffers->range.data() + users.lock_start % kPageSize,
                                        static_cast<std::size_t>(users.lock_length), users.lock_start);
    if (n < 0) {
        fail(users);
        return;
    }
    users.block_records = static_cast<std::size_t>(n) / kRecordSize;
    for (std::size_t i = 0; i < users.block_records; ++i)
        users.block_levels[i] = range[i * kRecordSize + kSecurityLevelOffset];
}

// The compare-and-set itself, with the record locked and the level now on
// disk in hand. The disk holding final_level already needs no write.
WriteBack set_level(UsersFile& users, std::uint8_t on_disk, std::uint8_t final_level) {
    if (on_disk == final_level) {
        users.level_on_disk = on_disk;
        return WriteBack::WRITTEN;
    }
    if (on_disk != users.level_on_disk) return WriteBack::CHANGED;
    if (!users.file.write_all_at(&final_level, 1, users.record_offset + kSecurityLevelOffset)) {
        fail(users);
        return WriteBack::FAILED;
    }
    users.level_on_disk = final_level;
    ++users.levels_written;
    return WriteBack::WRITTEN;
}

// With the record locked on its own, or in a block whose snapshot does
// not hold it: the record is read afresh. Only a record still whole in
// the file is written (a record cut short is none).
WriteBack set_level_read_now(UsersFile& users, std::uint8_t final_level) {
    std::array<std::uint8_t, kRecordSize> record;
    const std::ptrdiff_t n = read_range(users, record.data(), record.size(), users.record_offset);
    if (n < 0) {
        fail(users);
        return WriteBack::FAILED;
    }
    if (static_cast<std::size_t>(n) < kRecordSize) return WriteBack::GONE;
    return set_level(users, record[kSecurityLevelOffset], final_level);
}

// Under the block lock: compared with the level bytes read when it was
// had. A record that was not whole in the file then (the board appended
// it since, without a lock) is read afresh.
WriteBack set_level_under_block_lock(UsersFile& users, std::uint8_t final_level) {
    const std::size_t index = block_index(users);
    if (index >= users.block_records) return set_level_read_now(users, final_level);
    const WriteBack outcome = set_level(users, users.block_levels[index], final_level);
    if (outcome == WriteBack::WRITTEN) users.block_levels[index] = final_level;
    return outcome;
}

// A LOCAL run locks a record only to read it (where locks are
// mandatory), on a file it opened for reading: a shared lock, which keeps
// a node from rewriting the record meanwhile and lets the others read it.
os::LockKind record_lock_kind(const UsersFile& users) {
    return users.mode == RunMode::ADJUST ? os::LockKind::EXCLUSIVE : os::LockKind::SHARED;
}

// Every call out of the file (before_wait, during_wait, after_wait: the
// run draws its screen then, and a draw may wait for as long as its reader
// likes) is made here, with no lock of ours on the file: the block lock is
// let go first, and a record lock is only ever held around the act of
// lock_record_and_act, which calls nothing outside this file.
void call_out(UsersFile& users, const std::function<void()>& callback) {
    if (!callback) return;
    unlock_block(users);
    callback();
}

// Waits for the record's lock, within what is left of lock_timeout_ms for
// this caller and of the run's lock_wait_budget_ms, after before_wait.
// The wait is made in slices of wait_slice_ms, with during_wait between
// two of them (the lock was not had then). waited_at_all is false when
// there was no time left to wait: before_wait was not called.
os::LockResult wait_for_record_lock(UsersFile& users, bool& waited_at_all) {
    waited_at_all = false;
    const long long budget_left = users.lock_wait_budget_ms - users.lock_waited_ms;
    const long long caller_left = users.lock_timeout_ms - users.record_waited_ms;
    if (budget_left <= 0 || caller_left <= 0) return os::LockResult::TIMED_OUT;
    waited_at_all = true;
    call_out(users, users.before_wait);
    long long left = std::min(caller_left, budget_left);
    const long long slice_ms = std::max(1, users.wait_slice_ms);
    os::LockResult lock = os::LockResult::TIMED_OUT;
    long long waited = 0;
    for (;;) {
        const int wait_ms = static_cast<int>(std::min(left, slice_ms));
        const long long started = os::monotonic_ms();
        lock = users.file.lock_range(users.record_offset, kRecordSize, wait_ms, record_lock_kind(users));
        // A slice that timed out took all of its time.
        waited += lock == os::LockResult::TIMED_OUT ? wait_ms : std::max<long long>(0, os::monotonic_ms() - started);
        left -= wait_ms;
        if (lock != os::LockResult::TIMED_OUT || left <= 0) break;
        call_out(users, users.during_wait);
    }
    users.lock_waited_ms += waited;
    users.record_waited_ms += waited;
    users.records_until_clock = 0;  // time has passed: the replaced-file check is due
    return lock;
}

// The record lock of one write-back (when the block lock was refused) or
// of one undo: act runs with the record locked, and its outcome is the
// write-back's. waited: the lock was waited for (before_wait was called).
template <typename Act>
WriteBack lock_record_and_act(UsersFile& users, Act act, bool& waited) {
    os::LockResult lock = users.file.lock_range(users.record_offset, kRecordSize, 0, record_lock_kind(users));
    if (lock == os::LockResult::TIMED_OUT) {
        bool whole_file = whole_file_locked(users, users.record_offset, kRecordSize);
        if (!whole_file && users.lock_timeout_ms > 0) {
            lock = wait_for_record_lock(users, waited);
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
                                    seconds_text(users.lock_wait_budget_ms) + " in all; " +
                                    (users.mode == RunMode::ADJUST ? "nothing more was written" : "the walk ended there"));
            return WriteBack::FAILED;
        }
    }
    if (lock == os::LockResult::FAILED) {
        fail(users);
        return WriteBack::FAILED;
    }
    // A stop signal ended the wait: the run ends after this caller anyway.
    if (lock == os::LockResult::STOPPED) return WriteBack::STOPPED;
    if (lock != os::LockResult::LOCKED) return WriteBack::LOCKED;
    const WriteBack outcome = act();
    users.file.unlock_range(users.record_offset, kRecordSize);
    return outcome;
}

// lock_record_and_act, and a wait for the lock ends (after_wait) only once
// the record is unlocked again, however the wait ended: what the run draws
// then may wait for its reader.
template <typename Act>
WriteBack under_record_lock(UsersFile& users, Act act) {
    bool waited = false;
    const WriteBack outcome = lock_record_and_act(users, act, waited);
    if (waited) call_out(users, users.after_wait);
    return outcome;
}

WriteBack set_level_under_record_lock(UsersFile& users, std::uint8_t final_level) {
    return under_record_lock(users, [&] { return set_level_read_now(users, final_level); });
}

// Where locks are mandatory: the record at start, which a node held when
// its read was made, read now under its own lock into users.straddling.
// WRITTEN when it was read; LOCKED or STOPPED when it could not be (its
// bytes are zeros then); GONE when the file ends inside it; FAILED.
WriteBack read_locked_record(UsersFile& users, std::uint64_t start) {
    users.record_offset = start;
    users.record_waited_ms = 0;
    users.reading_locked_record = true;
    const WriteBack outcome = under_record_lock(users, [&] {
        const std::ptrdiff_t n = read_range(users, users.straddling.data(), kRecordSize, start);
        if (n < 0) {
            fail(users);
            return WriteBack::FAILED;
        }
        return static_cast<std::size_t>(n) < kRecordSize ? WriteBack::GONE : WriteBack::WRITTEN;
    });
    users.reading_locked_record = false;
    if (outcome == WriteBack::LOCKED || outcome == WriteBack::STOPPED) users.straddling.fill(0);
    return outcome;
}

// Whether the record at start is one a read had to go around, and takes
// it off the list (with any before it, which the walk has passed).
bool take_unread(UsersFile& users, std::uint64_t start) {
    std::vector<std::uint64_t>& unread = users.unread_records;
    const std::uint64_t record = start / kRecordSize;
    std::size_t passed = 0;
    while (passed < unread.size() && unread[passed] < record) ++passed;
    const bool found = passed < unread.size() && unread[passed] == record;
    unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(passed + (found ? 1 : 0)));
    return found;
}

}  // namespace

bool open_users_file(UsersFile& users, const std::string& path_in_use, RunMode mode, std::string& why) {
    // LOCAL only reads: a read-only copy, a read-only mount or an account
    // that may only read is previewed all the same, and the open keeps
    // nobody else from opening the file as they like. ADJUST must be able
    // to write, which this open settles before anything is walked.
    const bool opened = mode == RunMode::ADJUST ? users.file.open_regular_for_reading_and_writing(path_in_use)
                                                : users.file.open_regular_for_reading(path_in_use);
    if (!opened) {
        why = os::last_error_text();
        return false;
    }
    if (!users.buffers) users.buffers = std::make_unique_for_overwrite<UsersBuffers>();
    users.mode = mode;
    users.path = path_in_use;
    users.opened_id = users.file.id();
    users.replaced_checked_at_ms = os::monotonic_ms();
    users.records_until_clock = 0;
    users.levels_written = 0;
    users.lock_waited_ms = 0;
    users.buffer_offset = 0;
    users.buffer_length = 0;
    users.next_offset = 0;
    users.inline_end = 0;
    users.block_offset = 0;
    users.have_record = false;
    users.block_lock = BlockLock::NOT_TRIED;
    users.unread_records.clear();
    users.reading_locked_record = false;
    users.unread = WriteBack::WRITTEN;
    users.failed = false;
    users.failure.clear();
    return true;
}

bool read_next_user_at_large(UsersFile& users, UserView& user) {
    users.inline_end = 0;  // until a record is delivered
    users.have_record = false;
    users.unread = WriteBack::WRITTEN;
    if (users.failed || !users.file.is_open()) return false;
    if (!check_replaced_now_and_then(users)) return false;
    const std::uint64_t start = users.next_offset;
    // Nearly always wholly in the buffer, and seen there; one that
    // straddles the end of a read is put together from the next one.
    const std::uint8_t* record = nullptr;
    std::size_t got = 0;
    while (got < kRecordSize) {
        const std::uint64_t at = start + got;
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
        if (n == kRecordSize) {
            record = users.buffers->read.data() + from;
            break;
        }
        std::memcpy(users.straddling.data() + got, users.buffers->read.data() + from, n);
        got += n;
    }
    if (!users.unread_records.empty() && take_unread(users, start)) {
        const WriteBack outcome = read_locked_record(users, start);
        if (outcome == WriteBack::FAILED || outcome == WriteBack::GONE) {
            unlock_block(users);
            return false;
        }
        if (outcome != WriteBack::WRITTEN) users.unread = outcome;
        record = nullptr;  // the record is in straddling now
    }
    user = UserView(record != nullptr ? record : users.straddling.data());
    // The walk leaves the block: its records are free for the nodes.
    if (block_of(start + kRecordSize - 1) != users.block_offset) unlock_block(users);
    users_detail::deliver_record(users, start, user);
    // The records after it that read_next_user delivers inline: the rest of
    // the buffer, while nothing else is to be done for them.
    if (users.mode == RunMode::LOCAL && users.unread_records.empty() && users.block_lock != BlockLock::HELD)
        users.inline_end = users.buffer_offset + users.buffer_length;
    return true;
}

bool read_next_user(UsersFile& users, UserRecord& user) {
    UserView view;
    if (!read_next_user(users, view)) return false;
    std::memcpy(user.bytes.data(), view.data(), kRecordSize);
    return true;
}

namespace {

// The write-back of the record at users.record_offset.
WriteBack write_back_record(UsersFile& users, std::uint8_t final_level) {
    if (users.mode != RunMode::ADJUST) return WriteBack::WRITTEN;  // a mistake of the caller: nothing to write
    if (users.failed) return WriteBack::FAILED;
    if (!users.have_record) return WriteBack::GONE;
    // Where a lock stops the nodes' reads too, only the one record is
    // locked, for its read and its write.
    if (users.mandatory_locks) return set_level_under_record_lock(users, final_level);

    if (users.block_lock == BlockLock::NOT_TRIED) try_block_lock(users);
    if (users.failed) return WriteBack::FAILED;
    return users.block_lock == BlockLock::HELD ? set_level_under_block_lock(users, final_level)
                                               : set_level_under_record_lock(users, final_level);
}

}  // namespace

WriteBack write_back_user(UsersFile& users, std::uint8_t final_level) {
    // A record delivered unread has no level read to compare with.
    if (users.mode == RunMode::ADJUST && !users.failed && users.have_record && users.unread != WriteBack::WRITTEN)
        return users.unread;
    return write_back_record(users, final_level);
}

bool next_user_leaves_block(const UsersFile& users) {
    return block_of(users.next_offset + kRecordSize - 1) != users.block_offset;
}

WriteBack write_back_queued_user(UsersFile& users, std::uint64_t record, std::uint8_t level_read,
                                 std::uint8_t final_level) {
    if (users.mode != RunMode::ADJUST) return WriteBack::WRITTEN;
    if (users.failed) return WriteBack::FAILED;
    const std::uint64_t offset = record * kRecordSize;
    // Only a record of the block the walk is in: its block lock is the one
    // tried and held.
    if (block_of(offset + kRecordSize - 1) != users.block_offset || offset + kRecordSize > users.next_offset)
        return WriteBack::GONE;
    users.record_offset = offset;
    users.level_on_disk = level_read;
    users.record_waited_ms = 0;
    users.have_record = true;
    return write_back_record(users, final_level);
}

Undo undo_user_level(UsersFile& users, std::uint64_t record, std::uint8_t level_before, std::uint8_t level_written,
                     std::string_view name) {
    Undo undo;
    if (users.failed) {
        undo.outcome = WriteBack::FAILED;
        return undo;
    }
    // A record whose offset is past what 64 bits hold lies in no file: its
    // offset must not wrap round to a record at the start.
    if (record > (~std::uint64_t{0} - kRecordSize) / kRecordSize) {
        undo.outcome = WriteBack::GONE;
        return undo;
    }
    users.record_offset = record * kRecordSize;
    users.record_waited_ms = 0;
    users.have_record = false;  // no record of a walk: nothing is compared with what a walk read
    undo.outcome = under_record_lock(users, [&] {
        std::array<std::uint8_t, kRecordSize> bytes;
        const std::ptrdiff_t n = read_range(users, bytes.data(), bytes.size(), users.record_offset);
        if (n < 0) {
            fail(users);
            return WriteBack::FAILED;
        }
        if (static_cast<std::size_t>(n) < kRecordSize) return WriteBack::GONE;
        const UserView user(bytes.data());
        undo.level_on_disk = user.security_level();
        undo.other_caller = unpadded_name(user) != name;
        if (undo.other_caller || undo.level_on_disk != level_written) return WriteBack::CHANGED;
        if (!users.file.write_all_at(&level_before, 1, users.record_offset + kSecurityLevelOffset)) {
            fail(users);
            return WriteBack::FAILED;
        }
        ++users.levels_written;
        return WriteBack::WRITTEN;
    });
    return undo;
}

std::uint64_t record_number(const UsersFile& users) {
    return users.record_offset / kRecordSize;
}

void release_users_lock(UsersFile& users) {
    unlock_block(users);
    // Whatever lets the lock go may keep the walk waiting for minutes (a
    // paused terminal, Ctrl-Z): the clock is looked at again at the next
    // record, not some dozens of moves later, so that a file replaced
    // meanwhile gets none of them.
    users.records_until_clock = 0;
}

void close_users_file(UsersFile& users) {
    users.inline_end = 0;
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

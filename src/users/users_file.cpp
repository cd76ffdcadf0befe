#include "users/users_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/clock.h"

namespace tally {

namespace {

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

}  // namespace

long long UsersFile::now() const {
    return options_.clock ? options_.clock() : os::monotonic_ms();
}

// Every read of the file: the stand-in's, when one is given.
std::ptrdiff_t UsersFile::read_range(void* buffer, std::size_t size, std::uint64_t offset) {
    if (options_.reader != nullptr) return options_.reader->read_at(file_, buffer, size, offset);
    return file_.read_at(buffer, size, offset);
}

void UsersFile::unlock_window() {
    if (window_lock_ != WindowLock::HELD) return;
    file_.unlock_range(lock_start_, lock_length_);
    window_lock_ = WindowLock::NOT_TRIED;
}

void UsersFile::fail_because(std::string why) {
    failed_ = true;
    inline_end_ = 0;
    failure_ = std::move(why);
    unlock_window();
}

void UsersFile::fail() {
    fail_because(path_ + ": " + os::last_error_text());
}

// Whether the lock that keeps us from [offset, offset + length) lies over
// the whole file, from its start to its end or over all of its length:
// then no record of it will come free for a while. A node's lock on the
// only caller of a board covers the file too, but it is a record lock and
// soon let go. A lock gone meanwhile is none.
bool UsersFile::whole_file_locked(std::uint64_t offset, std::uint64_t length) {
    os::LockInfo lock;
    if (!file_.conflicting_lock(offset, length, lock) || lock.start != 0) return false;
    if (lock.length == 0) return true;
    std::uint64_t file_size = 0;
    return lock.length > kRecordSize && file_.size(file_size) && lock.length >= file_size;
}

void UsersFile::fail_whole_file_locked() {
    fail_because(path_ + ": another program holds a lock on the whole file; nothing more was written");
}

// Whether the path still leads to the file we have open. A path that is
// gone, or that cannot be looked at, does not.
bool UsersFile::replaced() const {
    const os::PathInfo at_path = os::inspect_path(path_);
    return at_path.kind == os::PathKind::MISSING || at_path.id != opened_id_;
}

void UsersFile::fail_replaced() {
    const std::uint64_t moves = levels_written_;
    fail_because(path_ + " was replaced during the run; " + std::to_string(moves) +
                 (moves == 1 ? " move went" : " moves went") + " to the replaced file");
}

// At most once every replaced_check_ms: every move from now on would go to
// a file the board no longer uses. The clock itself is looked at once every
// kReplacedCheckRecords records, and at every one when the check is to be
// made at every one.
bool UsersFile::check_replaced_now_and_then() {
    if (!options_.for_writing) return true;
    if (records_until_clock_ > 0) {
        --records_until_clock_;
        return true;
    }
    records_until_clock_ = options_.replaced_check_ms > 0 ? kReplacedCheckRecords - 1 : 0;
    const long long at = now();
    if (at - replaced_checked_at_ms_ < options_.replaced_check_ms) return true;
    replaced_checked_at_ms_ = at;
    if (!replaced()) return true;
    fail_replaced();
    return false;
}

// Where locks are mandatory, a read that met a node's lock: each record
// of it is read on its own, and one that is locked is noted as unread,
// its bytes zeros, to be read again when the walk comes to it.
bool UsersFile::read_around_locks() {
    std::uint64_t file_size = 0;
    if (!file_.size(file_size)) {
        fail();
        return false;
    }
    const std::uint64_t start = buffer_offset_;
    const std::uint64_t end = std::min<std::uint64_t>(start + kUsersReadSize, std::max(file_size, start));
    std::uint64_t at = start;
    while (at < end) {
        const std::uint64_t record = at / kRecordSize;
        const std::uint64_t piece_end = std::min(end, (record + 1) * kRecordSize);
        const auto length = static_cast<std::size_t>(piece_end - at);
        std::uint8_t* into = buffers_->read.data() + (at - start);
        const std::ptrdiff_t n = read_range(into, length, at);
        if (n == os::kRangeLocked) {
            if (unread_records_.empty() || unread_records_.back() != record) unread_records_.push_back(record);
            std::memset(into, 0, length);
        } else if (n < 0) {
            fail();
            return false;
        } else if (static_cast<std::size_t>(n) < length) {
            at += static_cast<std::uint64_t>(n);  // the file was cut meanwhile: it ends here
            break;
        }
        at = piece_end;
    }
    buffer_length_ = static_cast<std::size_t>(at - start);
    return true;
}

// Loads the buffer from the window that holds file offset at. A buffer
// that ended short before is fetched again, so a file that grew meanwhile
// is read on.
bool UsersFile::fill_buffer(std::uint64_t at) {
    buffer_offset_ = window_of(at);
    buffer_length_ = 0;
    std::ptrdiff_t n = read_range(buffers_->read.data(), buffers_->read.size(), buffer_offset_);
    if (n == os::kRangeLocked && options_.mandatory_locks) return read_around_locks();
    if (n < 0) {
        fail();
        return false;
    }
    buffer_length_ = static_cast<std::size_t>(n);
    return true;
}

bool UsersFile::in_buffer(std::uint64_t at) const {
    return at >= buffer_offset_ && at - buffer_offset_ < buffer_length_;
}

// Tries the lock over every record that overlaps the window the walk is
// in, once, without waiting: a node holding one of them is served first,
// and the write-backs of this window lock their records one by one. Once
// had, the range is read in one go: no program that locks can change its
// level bytes until the lock is let go, so what they hold now, with our
// own writes, is what the moves compare with.
void UsersFile::try_window_lock() {
    const std::uint64_t first = window_offset_ / kRecordSize;
    const std::uint64_t last = (window_offset_ + kUsersWindowSize - 1) / kRecordSize;
    lock_start_ = first * kRecordSize;
    lock_length_ = (last + 1 - first) * kRecordSize;
    const os::LockResult lock = file_.lock_range(lock_start_, lock_length_, 0);
    if (lock == os::LockResult::FAILED) {
        fail();
        return;
    }
    if (lock != os::LockResult::LOCKED) {
        window_lock_ = WindowLock::REFUSED;
        if (whole_file_locked(lock_start_, lock_length_)) fail_whole_file_locked();
        return;
    }
    window_lock_ = WindowLock::HELD;
    std::uint8_t* range = buffers_->range.data() + lock_start_ % kPageSize;
    const std::ptrdiff_t n = read_range(range, static_cast<std::size_t>(lock_length_), lock_start_);
    if (n < 0) {
        fail();
        return;
    }
    window_records_ = static_cast<std::size_t>(n) / kRecordSize;
    for (std::size_t i = 0; i < window_records_; ++i) window_levels_[i] = range[i * kRecordSize + kSecurityLevelOffset];
}

// The compare-and-set itself, with the record at offset locked and the
// level now on disk in hand; level_known is the level this run last saw
// there (as read, or as written by us since). The disk holding
// final_level already needs no write.
WriteBack UsersFile::set_level(std::uint64_t offset, std::uint8_t& level_known, std::uint8_t on_disk,
                               std::uint8_t final_level) {
    if (on_disk == final_level) {
        level_known = on_disk;
        return WriteBack::WRITTEN;
    }
    if (on_disk != level_known) return WriteBack::CHANGED;
    if (!file_.write_all_at(&final_level, 1, offset + kSecurityLevelOffset)) {
        fail();
        return WriteBack::FAILED;
    }
    level_known = final_level;
    ++levels_written_;
    return WriteBack::WRITTEN;
}

// With the record locked on its own, or in a window whose snapshot does
// not hold it: the record is read afresh. Only a record still whole in
// the file is written (a record cut short is none).
WriteBack UsersFile::set_level_read_now(RecordRef& ref, std::uint8_t final_level) {
    std::array<std::uint8_t, kRecordSize> record;
    const std::ptrdiff_t n = read_range(record.data(), record.size(), ref.offset);
    if (n < 0) {
        fail();
        return WriteBack::FAILED;
    }
    if (static_cast<std::size_t>(n) < kRecordSize) return WriteBack::GONE;
    return set_level(ref.offset, ref.level_read, record[kSecurityLevelOffset], final_level);
}

// Under the window lock: compared with the level bytes read when it was
// had. A record that was not whole in the file then (the board appended
// it since, without a lock) is read afresh.
WriteBack UsersFile::set_level_under_window_lock(RecordRef& ref, std::uint8_t final_level) {
    const auto index = static_cast<std::size_t>((ref.offset - lock_start_) / kRecordSize);
    if (index >= window_records_) return set_level_read_now(ref, final_level);
    const WriteBack outcome = set_level(ref.offset, ref.level_read, window_levels_[index], final_level);
    if (outcome == WriteBack::WRITTEN) window_levels_[index] = final_level;
    return outcome;
}

// A file open for reading alone is locked only to read a record (where
// locks are mandatory): a shared lock, which keeps a node from rewriting
// the record meanwhile and lets the others read it.
os::LockKind UsersFile::record_lock_kind() const {
    return options_.for_writing ? os::LockKind::EXCLUSIVE : os::LockKind::SHARED;
}

// Every call out of the file (the waits' callbacks: the run draws its
// screen then, and a draw may wait for as long as its reader likes) is
// made here, with no lock of ours on the file: the window lock is let go
// first, and a record lock is only ever held around the act of
// lock_record_and_act, which calls nothing outside this file.
void UsersFile::call_out(const std::function<void()>& callback) {
    if (!callback) return;
    unlock_window();
    callback();
}

// Waits for the lock of the record at offset, within what is left of
// lock_timeout_ms for this caller (record_waited_ms spent so far) and of
// the run's lock_wait_budget_ms, after the waits' before. The wait is
// made in slices of wait_slice_ms, with during between two of them (the
// lock was not had then). waited_at_all is false when there was no time
// left to wait: before was not called.
os::LockResult UsersFile::wait_for_record_lock(std::uint64_t offset, long long& record_waited_ms, bool reading,
                                               bool& waited_at_all) {
    waited_at_all = false;
    const long long budget_left = options_.lock_wait_budget_ms - lock_waited_ms_;
    const long long caller_left = options_.lock_timeout_ms - record_waited_ms;
    if (budget_left <= 0 || caller_left <= 0) return os::LockResult::TIMED_OUT;
    waited_at_all = true;
    if (waits_.before) {
        unlock_window();
        waits_.before(LockWait{offset / kRecordSize, reading});
    }
    long long left = std::min(caller_left, budget_left);
    const long long slice_ms = std::max(1, options_.wait_slice_ms);
    os::LockResult lock = os::LockResult::TIMED_OUT;
    long long waited = 0;
    for (;;) {
        const int wait_ms = static_cast<int>(std::min(left, slice_ms));
        const long long started = now();
        lock = file_.lock_range(offset, kRecordSize, wait_ms, record_lock_kind());
        // A slice that timed out took all of its time.
        waited += lock == os::LockResult::TIMED_OUT ? wait_ms : std::max<long long>(0, now() - started);
        left -= wait_ms;
        if (lock != os::LockResult::TIMED_OUT || left <= 0) break;
        call_out(waits_.during);
    }
    lock_waited_ms_ += waited;
    record_waited_ms += waited;
    records_until_clock_ = 0;  // time has passed: the replaced-file check is due
    return lock;
}

// The record lock of one write (when the window lock was refused), of one
// read around a lock, or of one undo: act runs with the record at offset
// locked, and its outcome is the write's. waited: the lock was waited for
// (the waits' before was called).
template <typename Act>
WriteBack UsersFile::lock_record_and_act(std::uint64_t offset, long long& record_waited_ms, bool reading, Act act,
                                         bool& waited) {
    os::LockResult lock = file_.lock_range(offset, kRecordSize, 0, record_lock_kind());
    if (lock == os::LockResult::TIMED_OUT) {
        bool whole_file = whole_file_locked(offset, kRecordSize);
        if (!whole_file && options_.lock_timeout_ms > 0) {
            lock = wait_for_record_lock(offset, record_waited_ms, reading, waited);
            // A lock over the whole file may have been taken meanwhile.
            whole_file = lock == os::LockResult::TIMED_OUT && whole_file_locked(offset, kRecordSize);
        }
        if (whole_file) {
            fail_whole_file_locked();
            return WriteBack::FAILED;
        }
        if (lock == os::LockResult::TIMED_OUT && lock_waited_ms_ >= options_.lock_wait_budget_ms) {
            fail_because(path_ + ": records stayed locked by another program for " +
                         seconds_text(options_.lock_wait_budget_ms) + " in all; " +
                         (options_.for_writing ? "nothing more was written" : "the walk ended there"));
            // Nothing failed: the run ran out of the time it gives the
            // nodes' locks, and its caller is labelled for that.
            return WriteBack::WAITS_SPENT;
        }
    }
    if (lock == os::LockResult::FAILED) {
        fail();
        return WriteBack::FAILED;
    }
    // A stop signal ended the wait: the run ends after this caller anyway.
    if (lock == os::LockResult::STOPPED) return WriteBack::STOPPED;
    if (lock != os::LockResult::LOCKED) return WriteBack::LOCKED;
    const WriteBack outcome = act();
    file_.unlock_range(offset, kRecordSize);
    return outcome;
}

// lock_record_and_act, and a wait for the lock ends (the waits' after)
// only once the record is unlocked again, however the wait ended: what the
// run draws then may wait for its reader.
template <typename Act>
WriteBack UsersFile::under_record_lock(std::uint64_t offset, long long& record_waited_ms, bool reading, Act act) {
    bool waited = false;
    const WriteBack outcome = lock_record_and_act(offset, record_waited_ms, reading, act, waited);
    if (waited) call_out(waits_.after);
    return outcome;
}

WriteBack UsersFile::set_level_under_record_lock(RecordRef& ref, std::uint8_t final_level) {
    return under_record_lock(ref.offset, ref.waited_ms, false, [&] { return set_level_read_now(ref, final_level); });
}

// Where locks are mandatory: the record at start, which a node held when
// its read was made, read now under its own lock into straddling_.
// WRITTEN when it was read; LOCKED or STOPPED when it could not be (its
// bytes are zeros then); GONE when the file ends inside it; FAILED.
WriteBack UsersFile::read_locked_record(std::uint64_t start) {
    long long waited_ms = 0;
    const WriteBack outcome = under_record_lock(start, waited_ms, true, [&] {
        const std::ptrdiff_t n = read_range(straddling_.data(), kRecordSize, start);
        if (n < 0) {
            fail();
            return WriteBack::FAILED;
        }
        return static_cast<std::size_t>(n) < kRecordSize ? WriteBack::GONE : WriteBack::WRITTEN;
    });
    if (outcome == WriteBack::LOCKED || outcome == WriteBack::STOPPED) straddling_.fill(0);
    return outcome;
}

// Whether the record at start is one a read had to go around, and takes
// it off the list (with any before it, which the walk has passed).
bool UsersFile::take_unread(std::uint64_t start) {
    std::vector<std::uint64_t>& unread = unread_records_;
    const std::uint64_t record = start / kRecordSize;
    std::size_t passed = 0;
    while (passed < unread.size() && unread[passed] < record) ++passed;
    const bool found = passed < unread.size() && unread[passed] == record;
    unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(passed + (found ? 1 : 0)));
    return found;
}

bool UsersFile::open(const std::string& path_in_use, const UsersOptions& options, std::string& why) {
    // LOCAL only reads: a read-only copy, a read-only mount or an account
    // that may only read is previewed all the same, and the open keeps
    // nobody else from opening the file as they like. ADJUST must be able
    // to write, which this open settles before anything is walked.
    const bool opened = options.for_writing ? file_.open_regular_for_reading_and_writing(path_in_use)
                                            : file_.open_regular_for_reading(path_in_use);
    if (!opened) {
        why = os::last_error_text();
        return false;
    }
    if (!buffers_) buffers_ = std::make_unique_for_overwrite<UsersBuffers>();
    options_ = options;
    path_ = path_in_use;
    opened_id_ = file_.id();
    replaced_checked_at_ms_ = now();
    records_until_clock_ = 0;
    levels_written_ = 0;
    lock_waited_ms_ = 0;
    buffer_offset_ = 0;
    buffer_length_ = 0;
    next_offset_ = 0;
    inline_end_ = 0;
    window_offset_ = 0;
    window_lock_ = WindowLock::NOT_TRIED;
    unread_records_.clear();
    failed_ = false;
    failure_.clear();
    return true;
}

bool UsersFile::next_at_large(UserView& user, RecordRef& ref) {
    inline_end_ = 0;  // until a record is delivered
    ref.status = ReadStatus::READ;
    if (failed_ || !file_.is_open()) return false;
    if (!check_replaced_now_and_then()) return false;
    const std::uint64_t start = next_offset_;
    // Nearly always wholly in the buffer, and seen there; one that
    // straddles the end of a read is put together from the next one.
    const std::uint8_t* record = nullptr;
    std::size_t got = 0;
    while (got < kRecordSize) {
        const std::uint64_t at = start + got;
        if (!in_buffer(at)) {
            // At the end (maybe inside a record) the walk is over: nothing
            // of the file stays locked.
            if (!fill_buffer(at) || !in_buffer(at)) {
                unlock_window();
                return false;
            }
        }
        const auto from = static_cast<std::size_t>(at - buffer_offset_);
        const std::size_t n = std::min(kRecordSize - got, buffer_length_ - from);
        if (n == kRecordSize) {
            record = buffers_->read.data() + from;
            break;
        }
        std::memcpy(straddling_.data() + got, buffers_->read.data() + from, n);
        got += n;
    }
    if (!unread_records_.empty() && take_unread(start)) {
        const WriteBack outcome = read_locked_record(start);
        if (outcome == WriteBack::FAILED || outcome == WriteBack::GONE || outcome == WriteBack::WAITS_SPENT) {
            unlock_window();
            return false;
        }
        if (outcome == WriteBack::LOCKED) ref.status = ReadStatus::LOCKED;
        if (outcome == WriteBack::STOPPED) ref.status = ReadStatus::STOPPED;
        record = nullptr;  // the record is in straddling_ now
    }
    user = UserView(record != nullptr ? record : straddling_.data());
    // The walk leaves the window: its records are free for the nodes.
    if (window_of(start + kRecordSize - 1) != window_offset_) unlock_window();
    deliver(start, user, ref);
    // The records after it that next delivers inline: the rest of the
    // buffer, while nothing else is to be done for them.
    if (!options_.for_writing && unread_records_.empty() && window_lock_ != WindowLock::HELD)
        inline_end_ = buffer_offset_ + buffer_length_;
    return true;
}

bool UsersFile::next(UserRecord& user, RecordRef& ref) {
    UserView view;
    if (!next(view, ref)) return false;
    std::memcpy(user.bytes.data(), view.data(), kRecordSize);
    return true;
}

bool UsersFile::next_leaves_window() const {
    return window_of(next_offset_ + kRecordSize - 1) != window_offset_;
}

// The write of a record of the window the walk is in.
WriteBack UsersFile::write_record(RecordRef& ref, std::uint8_t final_level) {
    // Where a lock stops the nodes' reads too, only the one record is
    // locked, for its read and its write.
    if (options_.mandatory_locks) return set_level_under_record_lock(ref, final_level);
    if (window_lock_ == WindowLock::NOT_TRIED) try_window_lock();
    if (failed_) return WriteBack::FAILED;
    return window_lock_ == WindowLock::HELD ? set_level_under_window_lock(ref, final_level)
                                          : set_level_under_record_lock(ref, final_level);
}

WriteBack UsersFile::write_level(RecordRef& ref, std::uint8_t final_level) {
    if (!options_.for_writing) return WriteBack::WRITTEN;  // a mistake of the caller: nothing to write
    if (failed_) return WriteBack::FAILED;
    // Only a record of the window the walk is in, delivered already: its
    // window lock is the one tried and held.
    if (ref.offset % kRecordSize != 0 || window_of(ref.offset + kRecordSize - 1) != window_offset_ ||
        ref.offset + kRecordSize > next_offset_)
        return WriteBack::GONE;
    // A record delivered unread has no level read to compare with.
    if (ref.status != ReadStatus::READ) return unread_outcome(ref.status);
    return write_record(ref, final_level);
}

LevelUndo UsersFile::undo_level(std::uint64_t record, std::uint8_t level_before, std::uint8_t level_written,
                                std::string_view name) {
    LevelUndo undo;
    if (failed_) {
        undo.outcome = WriteBack::FAILED;
        return undo;
    }
    // A record whose offset is past what 64 bits hold lies in no file: its
    // offset must not wrap round to a record at the start.
    if (record > (~std::uint64_t{0} - kRecordSize) / kRecordSize) {
        undo.outcome = WriteBack::GONE;
        return undo;
    }
    const std::uint64_t offset = record * kRecordSize;
    long long waited_ms = 0;
    undo.outcome = under_record_lock(offset, waited_ms, false, [&] {
        std::array<std::uint8_t, kRecordSize> bytes;
        const std::ptrdiff_t n = read_range(bytes.data(), bytes.size(), offset);
        if (n < 0) {
            fail();
            return WriteBack::FAILED;
        }
        if (static_cast<std::size_t>(n) < kRecordSize) return WriteBack::GONE;
        const UserView user(bytes.data());
        undo.level_on_disk = user.security_level();
        undo.other_caller = unpadded_name(user) != name;
        if (undo.other_caller || undo.level_on_disk != level_written) return WriteBack::CHANGED;
        if (!file_.write_all_at(&level_before, 1, offset + kSecurityLevelOffset)) {
            fail();
            return WriteBack::FAILED;
        }
        ++levels_written_;
        return WriteBack::WRITTEN;
    });
    return undo;
}

bool UsersFile::hold_window_lock() {
    if (!options_.for_writing || options_.mandatory_locks || failed_) return false;
    if (window_lock_ == WindowLock::NOT_TRIED) try_window_lock();
    return !failed_ && window_lock_ == WindowLock::HELD;
}

void UsersFile::release_lock() {
    unlock_window();
    // Whatever lets the lock go may keep the walk waiting for minutes (a
    // paused terminal, Ctrl-Z): the clock is looked at again at the next
    // record, not some dozens of moves later, so that a file replaced
    // meanwhile gets none of them.
    records_until_clock_ = 0;
}

void UsersFile::close() {
    inline_end_ = 0;
    unlock_window();
    // However the walk ended, the moves it made must be where the board
    // looks for them.
    if (file_.is_open() && options_.for_writing && !failed_ && replaced()) fail_replaced();
    const bool closed = file_.close();
    // Only a run that wrote can lose anything by a failed close.
    if (!closed && options_.for_writing && !failed_) fail();
}

}  // namespace tally

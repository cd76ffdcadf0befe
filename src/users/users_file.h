#pragma once

// The board's users file, shared with the running board while we walk it.
//
// The file is seen as lock windows of kUsersWindowSize bytes at window
// offsets (0, 131072, 262144, ...), regardless of where records begin and
// end; record 327 (bytes 130800..131199) is the first to straddle two
// windows. The walk is "in" the window that holds the last byte of the
// record it delivered last. Reading fetches one window (128 KiB, about
// 328 records) per system call, at a window offset, so what the walk
// judges was read from the file moments before; a record is judged where
// it lies in the read buffer, and only the one that straddles two reads
// is put together in a record of its own.
//
// A caller's new level is written back once, after the run has decided
// it, as the one byte it is (offset 107 of the record), never as the whole
// record: the board's nodes may have rewritten the caller since our window
// was read, and everything they wrote must survive. The write is a
// compare-and-set: the byte is written only when the level on disk is
// still the level read, and the check and the write are made under an
// exclusive lock on the record's 400 bytes, the same bytes a board in
// network mode locks around its own read and rewrite of a caller.
// Otherwise the board or the sysop changed the caller meanwhile, and the
// record is left as it is. The outcome says which, for the run's notes.
//
// The lock comes in two forms, both conflicting with a node's lock on the
// record (open-file-description or classic POSIX):
//
// - The window lock: at the first write-back in a window (or ahead of it,
//   when the run asks: hold_window_lock), one lock over all records that
//   overlap the window (the ones straddling in and out of it included) is
//   tried once, without waiting. It is held while the walk
//   is inside the window and let go when the walk leaves it, at the end, on a
//   failure, and whenever release_lock asks (before output that may
//   keep the walk waiting). Once it is had, the locked range is read in
//   one go and its level bytes are kept: no node can change them while we
//   hold the lock, so each move compares with what was read then (and
//   keeps it up to date) and costs one system call, the one-byte write.
//   The trade: a program that takes no lock at all (an editor, a utility)
//   and writes a level byte, or cuts the file, while the window is locked
//   is not seen, and its byte is overwritten by a move; before the window
//   lock is taken its change is seen like a node's.
// - The record lock: when a node holds a record of the window, so that the
//   window lock cannot be had at once, every write-back in that window locks
//   its own record, waiting up to lock_timeout_ms for it in all for that
//   caller (the waits' before is called first, after last, once the record
//   is unlocked again), and reads the record afresh under it; a lock not
//   had by then, or a wait cut short by a stop signal, leaves the caller
//   alone.
//
// No lock of ours is on the file while anything outside it runs: the
// callbacks below are called with the window lock let go and no record
// locked (a record lock is held only for its read and its one-byte
// write), and whoever writes output that may wait for its reader (a
// paused terminal, a pipe nobody reads) calls release_lock first.
// So a node never waits for a sysop who pressed Ctrl-S.
//
// Two kinds of lock end the walk instead, since waiting 5 s for every move
// would keep a run going for days: a lock over the whole file (a pack, a
// backup, a program that locks all of it), seen when a lock cannot be had,
// and record locks that have kept the walk waiting lock_wait_budget_ms in
// all. Nothing more is written then, and failure says why.
//
// Where locks are mandatory (Windows: os::kMandatoryLocks), a lock keeps
// every other open from reading and writing the bytes it covers, not only
// from locking them, so the walk works otherwise:
//
// - No window lock is taken: it would keep the nodes from reading the 328
//   or 329 callers of a window for as long as the walk is in it. Every write-back
//   locks only its own record, for the length of its read and its write
//   (the record lock above, with the same bounded wait), as the board's
//   nodes do; a program that writes without a lock is seen as it is
//   before the window lock on POSIX.
// - A read of the file that meets a node's lock reads around it: the
//   other records of that read are had at once, and the locked one is
//   read again, under its own lock, when the walk comes to it, with the
//   same bounded wait (the same waits as for a write-back, told that the
//   record is being read). A caller still locked then is delivered
//   unread (its RecordRef says why: LOCKED, or STOPPED by a stop signal),
//   to be left alone and named by its number. This holds for a file open
//   for reading alone (LOCAL) as well, which locks a record only to read
//   it, and with a shared lock.
// - A lock over the whole file is not told apart from record locks (the
//   system does not say where a lock lies): it ends the walk once the
//   waits add up to lock_wait_budget_ms.
//
// A users file renamed into place during the run (a pack or a restore)
// would silently get none of the moves, which go to the file we hold open:
// opened for writing, the path is checked against the open file at most once
// every replaced_check_ms while walking, and once more when the file is
// closed. A file replaced ends the walk, and failure counts the moves that
// went to the old file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"
#include "users/user_record.h"

namespace tally {

// By measurement: reads of 128 KiB cost half of what 16 KiB ones do per
// byte, and larger ones gain nothing more.
inline constexpr std::size_t kUsersReadSize = 131072;
// By measurement as well: a lock, its read and its unlock, and the
// journal's write, once per 328 callers in place of once per 41, bring a
// move of ADJUST near the cost of its one-byte write alone; a node waits
// at most about a millisecond for the walk to get through a window. A
// read starts at a window offset and holds its window whole.
inline constexpr std::size_t kUsersWindowSize = 131072;
static_assert(kUsersReadSize % kUsersWindowSize == 0);
inline constexpr int kRecordLockTimeoutMs = os::kLockWaitMs;
inline constexpr int kLockWaitBudgetMs = 30000;
inline constexpr int kReplacedCheckMs = 1000;
// The clock is looked at for that check once every so many records (and
// after every wait for a record lock): a walk gets through them in well
// under a millisecond.
inline constexpr int kReplacedCheckRecords = 64;
inline constexpr int kWaitSliceMs = 100;
// Records that overlap one window, at most.
inline constexpr std::size_t kWindowLockRecords = (kUsersWindowSize - 1) / kRecordSize + 2;

// What the read of a record found.
enum class ReadStatus : std::uint8_t {
    READ,     // its bytes are the file's
    LOCKED,   // a node held it for all of the wait (locks mandatory): its view is all zeros
    STOPPED,  // the same, the wait cut short by a stop signal
};

// A record the walk was handed, for the write of its level: where it lies,
// the level read there, what the read found, and how long this run has
// waited for its record lock so far (the timeout holds for the caller in
// all, however many writes it takes).
struct RecordRef {
    std::uint64_t offset = 0;
    std::uint8_t level_read = 0;
    ReadStatus status = ReadStatus::READ;
    long long waited_ms = 0;

    // The record's number, from 0.
    std::uint64_t number() const { return offset / kRecordSize; }
};

// What a write of a caller's level did.
enum class WriteBack {
    WRITTEN,  // the level byte was written, or the disk held the final level already
    CHANGED,  // the level on disk is not the level read: the board or the sysop changed the caller, left alone
    LOCKED,   // the record lock was not had in time (or the record could not be read): left alone
    STOPPED,  // a stop signal cut the wait for the record lock short: left alone, and the walk ends
    WAITS_SPENT,  // the run's lock waits reached lock_wait_budget_ms: left alone, and the walk ends (failure says so)
    GONE,     // the record is no longer (wholly) in the file: the file was cut, nothing written
    FAILED,   // the walk ends: reading, locking or writing failed, the file stays locked, or it was replaced
};

// The window lock of the window the walk is in.
enum class WindowLock {
    NOT_TRIED,  // no write-back in this window yet (or the lock was let go)
    HELD,       // held: write-backs in this window need no lock of their own
    REFUSED,    // a node holds a record of the window: record locks until the walk leaves it
};

// A wait for a record lock, as the waits' callbacks are told of it.
struct LockWait {
    std::uint64_t record = 0;  // its number, from 0
    bool reading = false;      // a record a read had to go around, read now: it has no name yet
};

// Called before a wait for a record lock, which may take seconds (the run
// brings the screen up to date and says what it waits for), every
// wait_slice_ms while it goes on (the screen follows a resize), and once it
// has ended, however it ended, and the record is unlocked again. Each is
// called with no lock of ours on the file.
struct LockWaits {
    std::function<void(const LockWait&)> before;
    std::function<void()> during;
    std::function<void()> after;
};

// Every read of the file goes through this: one that stands in for the
// file can make a read meet a lock where locks are advisory. Returns what
// os::File::read_at does.
class UsersReader {
public:
    virtual ~UsersReader() = default;
    virtual std::ptrdiff_t read_at(os::File& file, void* buffer, std::size_t size, std::uint64_t offset) = 0;
};

// How a users file is opened and walked.
struct UsersOptions {
    // For reading and writing (ADJUST, /UNDO); otherwise for reading alone
    // (LOCAL), which never writes and on POSIX never locks.
    bool for_writing = false;
    int lock_timeout_ms = kRecordLockTimeoutMs;    // for one caller's record lock
    int lock_wait_budget_ms = kLockWaitBudgetMs;  // for all record-lock waits of the run together
    int wait_slice_ms = kWaitSliceMs;
    int replaced_check_ms = kReplacedCheckMs;  // 0: at every record
    // Whether a lock keeps others from reading and writing (see above).
    bool mandatory_locks = os::kMandatoryLocks;
    UsersReader* reader = nullptr;           // none: the file's own reads
    std::function<long long()> clock;        // none: os::monotonic_ms
};

// The buffers of the file's reads, allocated at the open and not filled
// with anything before a read does. Page-aligned, and each read made to
// the same place in a page as its file offset: a copy between the page
// cache and a buffer some bytes off that place costs several times as much
// on some processors.
inline constexpr std::size_t kPageSize = 4096;
struct UsersBuffers {
    alignas(kPageSize) std::array<std::uint8_t, kUsersReadSize> read;
    // The window lock's range, read at range[lock_start % kPageSize].
    alignas(kPageSize) std::array<std::uint8_t, kPageSize + kWindowLockRecords * kRecordSize> range;
};

// What undo_level did.
struct LevelUndo {
    WriteBack outcome = WriteBack::WRITTEN;  // WRITTEN: level_before is back; CHANGED: left alone
    std::uint8_t level_on_disk = 0;          // as found under the lock
    bool other_caller = false;               // the record holds another name now
};

class UsersFile {
public:
    // Opens the users file as options say; only a regular file is opened.
    // False when it cannot be opened, with why the system's reason alone:
    // the run names the file as the sysop wrote it, and names it once.
    bool open(const std::string& path_in_use, const UsersOptions& options, std::string& why);

    // The callbacks around every wait for a record lock from now on.
    void set_waits(LockWaits waits) { waits_ = std::move(waits); }

    // The next whole record, and ref to it. False at the end of the file
    // (1 to 399 bytes left over are never a record), on a read error
    // (failure is set), and always once the file has failed or was found
    // replaced (failure is set). Where locks are mandatory a record may be
    // delivered unread (ref.status). Leaving a window lets its lock go. The
    // view shows the record where it lies in the buffers, until the next
    // call or the close; the UserRecord form copies it.
    bool next(UserView& user, RecordRef& ref);
    bool next(UserRecord& user, RecordRef& ref);

    // Whether the next record lies in another window than the records
    // delivered so far: a run that decides a window's callers first writes
    // their levels back before it reads on.
    bool next_leaves_window() const;

    // Sets the level byte of the record ref names to final_level, after the
    // run has decided it: a compare-and-set under the record's lock (the
    // window lock, or the record lock with at most lock_timeout_ms of
    // waiting for the caller, counted in ref), made only when the level on
    // disk is still ref's level read. Only a record of the window the walk
    // is in, delivered already, is written (GONE otherwise); an unread one
    // is not (LOCKED or STOPPED, as its read found). FAILED also sets
    // failure and ends the walk; the other outcomes leave the walk going.
    // For a file open for writing only: otherwise a mistake of the caller,
    // answered with WRITTEN and nothing touched.
    [[nodiscard]] WriteBack write_level(RecordRef& ref, std::uint8_t final_level);

    // Puts a move of an earlier run back: under the record's own lock (with
    // the same bounded wait as a write), level_before is written only where
    // the record is still whole, still holds name (the journal's: without
    // trailing blanks) and still holds level_written, the level that run
    // wrote. Otherwise the board or the sysop changed the caller since,
    // and the record is left as it is (CHANGED).
    [[nodiscard]] LevelUndo undo_level(std::uint64_t record, std::uint8_t level_before, std::uint8_t level_written,
                                       std::string_view name);

    // Tries the window lock of the window the walk is in, as its first
    // write-back would, unless one has been tried already, and says
    // whether it is held: every write_level in the window then waits for
    // nothing, and a run may make them one after the other. False where
    // no window lock is taken (locks mandatory, a file open for reading
    // alone), where a node holds a record of the window, and once failed.
    bool hold_window_lock();

    // Lets the window lock go, if one is held; the next write tries it
    // again. For whatever may keep the walk waiting (a key, a full pipe).
    void release_lock();

    // Lets every lock go and closes the file. Open for writing, a file
    // replaced at its path is a failure.
    void close();

    const std::string& path() const { return path_; }  // the path in use
    os::FileId id() const { return file_.id(); }       // of the file opened
    bool is_open() const { return file_.is_open(); }
    bool size(std::uint64_t& bytes) const { return file_.size(bytes); }
    bool failed() const { return failed_; }
    // Once failed: "PATH: system error text", or why the walk ended.
    const std::string& failure() const { return failure_; }
    std::uint64_t levels_written() const { return levels_written_; }  // level bytes this run wrote into the file
    long long lock_waited_ms() const { return lock_waited_ms_; }       // of lock_wait_budget_ms, spent so far
    std::uint64_t window_offset() const { return window_offset_; }      // the window the walk is in
    WindowLock window_lock() const { return window_lock_; }

private:
    bool next_at_large(UserView& user, RecordRef& ref);
    void deliver(std::uint64_t start, UserView user, RecordRef& ref);
    std::uint64_t window_of(std::uint64_t offset) const { return offset - offset % kUsersWindowSize; }

    long long now() const;
    std::ptrdiff_t read_range(void* buffer, std::size_t size, std::uint64_t offset);
    void unlock_window();
    void fail_because(std::string why);
    void fail();
    bool whole_file_locked(std::uint64_t offset, std::uint64_t length);
    void fail_whole_file_locked();
    bool replaced() const;
    void fail_replaced();
    bool check_replaced_now_and_then();
    bool read_around_locks();
    bool fill_buffer(std::uint64_t at);
    bool in_buffer(std::uint64_t at) const;
    void try_window_lock();
    WriteBack set_level(std::uint64_t offset, std::uint8_t& level_known, std::uint8_t on_disk,
                        std::uint8_t final_level);
    WriteBack set_level_read_now(RecordRef& ref, std::uint8_t final_level);
    WriteBack set_level_under_window_lock(RecordRef& ref, std::uint8_t final_level);
    WriteBack set_level_under_record_lock(RecordRef& ref, std::uint8_t final_level);
    WriteBack write_record(RecordRef& ref, std::uint8_t final_level);
    os::LockKind record_lock_kind() const;
    void call_out(const std::function<void()>& callback);
    os::LockResult wait_for_record_lock(std::uint64_t offset, long long& record_waited_ms, bool reading,
                                        bool& waited_at_all);
    template <typename Act>
    WriteBack lock_record_and_act(std::uint64_t offset, long long& record_waited_ms, bool reading, Act act,
                                  bool& waited);
    template <typename Act>
    WriteBack under_record_lock(std::uint64_t offset, long long& record_waited_ms, bool reading, Act act);
    WriteBack read_locked_record(std::uint64_t start);
    bool take_unread(std::uint64_t start);

    os::File file_;
    UsersOptions options_;
    LockWaits waits_;
    std::string path_;

    std::unique_ptr<UsersBuffers> buffers_;  // made by open
    // The record that straddled two reads, put together.
    std::array<std::uint8_t, kRecordSize> straddling_{};
    std::uint64_t buffer_offset_ = 0;  // file offset of buffers_->read[0], a window offset
    std::size_t buffer_length_ = 0;    // bytes of buffer that hold file data
    std::uint64_t next_offset_ = 0;    // where the next record starts
    // Open for reading alone: a record that starts in the buffer and ends
    // by here is delivered inline (next); 0 where none is, after a
    // failure, open for writing and with records to read around.
    std::uint64_t inline_end_ = 0;
    std::uint64_t window_offset_ = 0;

    WindowLock window_lock_ = WindowLock::NOT_TRIED;
    std::uint64_t lock_start_ = 0;  // the window lock's range, while HELD
    std::uint64_t lock_length_ = 0;
    // While HELD: the level bytes of the records of the range, as read
    // once the lock was had and as written by us since; the first
    // window_records_ of them were whole in the file then.
    std::array<std::uint8_t, kWindowLockRecords> window_levels_{};
    std::size_t window_records_ = 0;
    long long lock_waited_ms_ = 0;  // spent on record-lock waits so far, against the budget

    // Where locks are mandatory: the records that could not be read with
    // the rest of their read (a node held them), in ascending order; each
    // is read on its own when the walk comes to it.
    std::vector<std::uint64_t> unread_records_;

    // The file that was opened, and when the path was last compared with it.
    os::FileId opened_id_;
    long long replaced_checked_at_ms_ = 0;
    int records_until_clock_ = 0;  // records to deliver before the clock is looked at again
    std::uint64_t levels_written_ = 0;

    bool failed_ = false;
    std::string failure_;
};

// What writing the level of an unread record comes to: it is left alone.
inline WriteBack unread_outcome(ReadStatus status) {
    return status == ReadStatus::STOPPED ? WriteBack::STOPPED : WriteBack::LOCKED;
}

// A walk's usual record read for reading alone lies wholly in the buffer
// (inline_end_ says how far), and only the walk's place in the file moves
// on: that much is made here, inline, for a cost per caller of a few
// instructions. The record is delivered as next_at_large would deliver it.
// (Reading alone never holds a window lock nor looks at the path.)
inline void UsersFile::deliver(std::uint64_t start, UserView user, RecordRef& ref) {
    next_offset_ = start + kRecordSize;
    const std::uint64_t window = window_of(next_offset_ - 1);
    if (window != window_offset_) {
        window_lock_ = WindowLock::NOT_TRIED;
        window_offset_ = window;
    }
    ref.offset = start;
    ref.level_read = user.security_level();
    ref.waited_ms = 0;
}

inline bool UsersFile::next(UserView& user, RecordRef& ref) {
    const std::uint64_t start = next_offset_;
    if (start + kRecordSize > inline_end_ || start < buffer_offset_) return next_at_large(user, ref);
    user = UserView(buffers_->read.data() + (start - buffer_offset_));
    ref.status = ReadStatus::READ;
    deliver(start, user, ref);
    return true;
}

}  // namespace tally

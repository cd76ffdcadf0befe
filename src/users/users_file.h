#pragma once

// The board's users file, shared with the running board while we walk it.
//
// The file is seen as 16,384-byte blocks at block offsets (0, 16384,
// 32768, ...), regardless of where records begin and end; record 40 (bytes
// 16000..16399) is the first to straddle two blocks. The walk is "in" the
// block that holds the last byte of the record it delivered last. Reading
// fetches eight blocks (128 KiB, about 328 records) per system call, at a
// block offset, so what the walk judges was read from the file moments
// before; a record is judged where it lies in the read buffer, and only
// the one that straddles two reads is put together in a record of its own.
//
// A caller's new level is written back once, after the run has decided
// it, as the one byte it is (offset 107 of the record), never as the whole
// record: the board's nodes may have rewritten the caller since our block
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
// - The block lock: at the first write-back in a block, one lock over all
//   records that overlap the block (the ones straddling in and out of it
//   included) is tried once, without waiting. It is held while the walk is
//   inside the block and let go when the walk leaves it, at the end, on a
//   failure, and whenever release_users_lock asks (before output that may
//   keep the walk waiting). Once it is had, the locked range is read in
//   one go and its level bytes are kept: no node can change them while we
//   hold the lock, so each move compares with what was read then (and
//   keeps it up to date) and costs one system call, the one-byte write.
//   The trade: a program that takes no lock at all (an editor, a utility)
//   and writes a level byte, or cuts the file, while the block is locked
//   is not seen, and its byte is overwritten by a move; before the block
//   lock is taken its change is seen like a node's.
// - The record lock: when a node holds a record of the block, so that the
//   block lock cannot be had at once, every write-back in that block locks
//   its own record, waiting up to lock_timeout_ms for it in all for that
//   caller (before_wait is called first, after_wait last, once the record
//   is unlocked again), and reads the record afresh under it; a lock not
//   had by then, or a wait cut short by a stop signal, leaves the caller
//   alone.
//
// No lock of ours is on the file while anything outside it runs: the
// callbacks below are called with the block lock let go and no record
// locked (a record lock is held only for its read and its one-byte
// write), and whoever writes output that may wait for its reader (a
// paused terminal, a pipe nobody reads) calls release_users_lock first.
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
// - No block lock is taken: it would keep the nodes from reading the 41
//   or 42 callers of a block for as long as the walk is in it. Every write-back
//   locks only its own record, for the length of its read and its write
//   (the record lock above, with the same bounded wait), as the board's
//   nodes do; a program that writes without a lock is seen as it is
//   before the block lock on POSIX.
// - A read of the file that meets a node's lock reads around it: the
//   other records of that read are had at once, and the locked one is
//   read again, under its own lock, when the walk comes to it, with the
//   same bounded wait (before_wait, during_wait and after_wait as for a
//   write-back, reading_locked_record set meanwhile). A caller still
//   locked then is delivered unread (unread says why: LOCKED, or STOPPED
//   by a stop signal), to be left alone and named by its number. This
//   holds in LOCAL mode as well, which locks a record only to read it,
//   and with a shared lock: the file is open for reading alone.
// - A lock over the whole file is not told apart from record locks (the
//   system does not say where a lock lies): it ends the walk once the
//   waits add up to lock_wait_budget_ms.
//
// A users file renamed into place during the run (a pack or a restore)
// would silently get none of the moves, which go to the file we hold open:
// in ADJUST mode the path is checked against the open file at most once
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

#include "config/run_config.h"
#include "os/file.h"
#include "users/user_record.h"

namespace tally {

inline constexpr std::size_t kUsersBlockSize = 16384;
// By measurement: reads of 128 KiB cost half of what 16 KiB ones do per
// byte, and larger ones gain nothing more.
inline constexpr std::size_t kUsersReadSize = 8 * kUsersBlockSize;
inline constexpr int kRecordLockTimeoutMs = os::kLockWaitMs;
inline constexpr int kLockWaitBudgetMs = 30000;
inline constexpr int kReplacedCheckMs = 1000;
// The clock is looked at for that check once every so many records (and
// after every wait for a record lock): a walk gets through them in well
// under a millisecond.
inline constexpr int kReplacedCheckRecords = 64;
inline constexpr int kWaitSliceMs = 100;
// Records that overlap one block, at most.
inline constexpr std::size_t kBlockLockRecords = (kUsersBlockSize - 1) / kRecordSize + 2;

// What write_back_user did with the caller's level.
enum class WriteBack {
    WRITTEN,  // the level byte was written, or the disk held the final level already
    CHANGED,  // the level on disk is not the level read: the board or the sysop changed the caller, left alone
    LOCKED,   // the record lock was not had in time: left alone
    STOPPED,  // a stop signal cut the wait for the record lock short: left alone, and the walk ends
    GONE,     // the record is no longer (wholly) in the file: the file was cut, nothing written
    FAILED,   // the walk ends: reading, locking or writing failed, the file stays locked, or it was replaced
};

// The block lock of the block the walk is in.
enum class BlockLock {
    NOT_TRIED,  // no write-back in this block yet (or the lock was let go)
    HELD,       // held: write-backs in this block need no lock of their own
    REFUSED,    // a node holds a record of the block: record locks until the walk leaves it
};

// The buffers of the file's reads, allocated at the open and not filled
// with anything before a read does. Page-aligned, and each read made to
// the same place in a page as its file offset: a copy between the page
// cache and a buffer some bytes off that place costs several times as much
// on some processors.
inline constexpr std::size_t kPageSize = 4096;
struct UsersBuffers {
    alignas(kPageSize) std::array<std::uint8_t, kUsersReadSize> read;
    // The block lock's range, read at range[lock_start % kPageSize].
    alignas(kPageSize) std::array<std::uint8_t, kPageSize + kBlockLockRecords * kRecordSize> range;
};

struct UsersFile {
    os::File file;
    RunMode mode = RunMode::LOCAL;
    std::string path;  // the path in use

    std::unique_ptr<UsersBuffers> buffers;  // made by open_users_file
    // The record that straddled two reads, put together.
    std::array<std::uint8_t, kRecordSize> straddling{};
    std::uint64_t buffer_offset = 0;  // file offset of buffers->read[0], a block offset
    std::size_t buffer_length = 0;    // bytes of buffer that hold file data
    std::uint64_t next_offset = 0;    // where the next record starts
    // LOCAL: a record that starts in the buffer and ends by here is
    // delivered inline (read_next_user); 0 where none is, after a failure,
    // in ADJUST mode and with records to read around.
    std::uint64_t inline_end = 0;
    std::uint64_t block_offset = 0;   // the block the walk is in

    // The record read_next_user delivered last, and the level this run
    // last saw on disk in it (as read, or as written by us since).
    bool have_record = false;
    std::uint64_t record_offset = 0;
    std::uint8_t level_on_disk = 0;
    long long record_waited_ms = 0;  // spent waiting for its record lock so far

    BlockLock block_lock = BlockLock::NOT_TRIED;
    std::uint64_t lock_start = 0;   // the block lock's range, while HELD
    std::uint64_t lock_length = 0;
    // While HELD: the level bytes of the records of the range, as read
    // once the lock was had and as written by us since; the first
    // block_records of them were whole in the file then.
    std::array<std::uint8_t, kBlockLockRecords> block_levels{};
    std::size_t block_records = 0;
    int lock_timeout_ms = kRecordLockTimeoutMs;  // for one caller's record lock
    int lock_wait_budget_ms = kLockWaitBudgetMs;  // for all record-lock waits of the run together
    long long lock_waited_ms = 0;                 // spent on them so far
    // Called before a wait for a record lock, which may take seconds (the
    // run brings the screen up to date and says what it waits for), every
    // wait_slice_ms while it goes on (the screen follows a resize), and
    // once it has ended, however it ended, and the record is unlocked
    // again. Each is called with no lock of ours on the file.
    std::function<void()> before_wait;
    std::function<void()> during_wait;
    std::function<void()> after_wait;
    int wait_slice_ms = kWaitSliceMs;

    // Whether a lock keeps others from reading and writing (see above).
    bool mandatory_locks = os::kMandatoryLocks;
    // Where locks are mandatory: the records that could not be read with
    // the rest of their read (a node held them), in ascending order; each
    // is read on its own when the walk comes to it.
    std::vector<std::uint64_t> unread_records;
    bool reading_locked_record = false;  // while waiting to read one of them
    // WRITTEN when the record read_next_user delivered last was read;
    // LOCKED or STOPPED when it could not be (its view is all zeros, and
    // no write-back is made for it).
    WriteBack unread = WriteBack::WRITTEN;
    // Tests only: reads in place of file.read_at, so that a read can meet
    // a lock where locks are advisory.
    std::function<std::ptrdiff_t(os::File&, void*, std::size_t, std::uint64_t)> read_hook;

    // The file that was opened, and when the path was last compared with it.
    os::FileId opened_id;
    int replaced_check_ms = kReplacedCheckMs;  // 0: at every record
    long long replaced_checked_at_ms = 0;
    int records_until_clock = 0;  // records to deliver before the clock is looked at again
    std::uint64_t levels_written = 0;  // level bytes this run wrote into the file

    bool failed = false;
    std::string failure;  // once failed: "PATH: system error text", or why the walk ended
};

// Opens the users file: for reading and writing in ADJUST mode, for
// reading alone in LOCAL mode (which never writes, and on POSIX never
// locks); only a regular file is opened. False when it cannot be opened,
// with why the system's reason alone: the run names the file as the
// sysop wrote it, and names it once.
bool open_users_file(UsersFile& users, const std::string& path_in_use, RunMode mode, std::string& why);

// The next whole record. False at the end of the file (1 to 399 bytes
// left over are never a record), on a read error (failure is set), and
// always once the file has failed or was found replaced (failure is set).
// Where locks are mandatory a record may be delivered unread (unread).
// Leaving a block lets its lock go. The view shows the record where it
// lies in the buffers of users, until the next call or the close; the
// UserRecord form copies it.
bool read_next_user(UsersFile& users, UserView& user);
bool read_next_user(UsersFile& users, UserRecord& user);

// read_next_user, for all that a LOCAL walk's record does not fit: at the
// edge of the buffer, after a failure, with records to read around, in
// ADJUST mode (where the path is checked now and then and blocks are
// locked).
bool read_next_user_at_large(UsersFile& users, UserView& user);

// A LOCAL walk's usual record lies wholly in the buffer (inline_end says
// how far), and only the walk's place in the file moves on: that much is
// made here, inline, for a cost per caller of a few instructions. The
// record is delivered as read_next_user_at_large would deliver it. (A
// LOCAL run never holds a block lock, and only an ADJUST run looks at the
// path.)
namespace users_detail {

// The block (its file offset) that holds file offset offset.
inline std::uint64_t block_of(std::uint64_t offset) {
    return offset - offset % kUsersBlockSize;
}

// The record at start is delivered as user: the walk's place moves on past
// it, into the block that holds its last byte. A block lock of the block
// it leaves must have been let go.
inline void deliver_record(UsersFile& users, std::uint64_t start, UserView user) {
    users.record_offset = start;
    users.next_offset = start + kRecordSize;
    const std::uint64_t block = block_of(users.next_offset - 1);
    if (block != users.block_offset) {
        users.block_lock = BlockLock::NOT_TRIED;
        users.block_offset = block;
    }
    users.level_on_disk = user.security_level();
    users.record_waited_ms = 0;
    users.have_record = true;
}

}  // namespace users_detail

inline bool read_next_user(UsersFile& users, UserView& user) {
    const std::uint64_t start = users.next_offset;
    if (start + kRecordSize > users.inline_end || start < users.buffer_offset)
        return read_next_user_at_large(users, user);
    user = UserView(users.buffers->read.data() + (start - users.buffer_offset));
    users.unread = WriteBack::WRITTEN;
    users_detail::deliver_record(users, start, user);
    return true;
}

// Sets the level byte of the record read_next_user delivered last to
// final_level, once per caller, after the run has decided it: a
// compare-and-set under the record's lock (the block lock, or the record
// lock with at most lock_timeout_ms of waiting for the caller), made only
// when the level on disk is still the level read. FAILED also sets failure
// and ends the walk; the other outcomes leave the walk going. Without a
// record delivered (before the first, after the last) nothing is written:
// GONE, or FAILED once the file has failed.
// For ADJUST mode only: a LOCAL run writes nothing, so calling it there is
// a mistake of the caller, answered with WRITTEN and nothing touched.
[[nodiscard]] WriteBack write_back_user(UsersFile& users, std::uint8_t final_level);

// Whether the next record read_next_user delivers lies in another block
// than the records delivered so far: a run that decides a block's callers
// first writes their levels back before it reads on.
bool next_user_leaves_block(const UsersFile& users);

// write_back_user for a record of the block the walk is in that was
// delivered before the last one: record (from 0), and the level this run
// read there. A record of another block is not written (GONE).
[[nodiscard]] WriteBack write_back_queued_user(UsersFile& users, std::uint64_t record, std::uint8_t level_read,
                                               std::uint8_t final_level);

// What undo_user_level did.
struct Undo {
    WriteBack outcome = WriteBack::WRITTEN;  // WRITTEN: level_before is back; CHANGED: left alone
    std::uint8_t level_on_disk = 0;          // as found under the lock
    bool other_caller = false;               // the record holds another name now
};

// Puts a move of an earlier run back: under the record's own lock (with
// the same bounded wait as a write-back), level_before is written only
// where the record is still whole, still holds name (the journal's:
// without trailing blanks) and still holds level_written, the level that
// run wrote. Otherwise the board or the sysop changed the caller since,
// and the record is left as it is (CHANGED).
[[nodiscard]] Undo undo_user_level(UsersFile& users, std::uint64_t record, std::uint8_t level_before,
                                   std::uint8_t level_written, std::string_view name);

// The number (from 0) of the record read_next_user delivered last, for
// the notes of the run.
std::uint64_t record_number(const UsersFile& users);

// Lets the block lock go, if one is held; the next write-back tries it
// again. For whatever may keep the walk waiting (a key, a full pipe).
void release_users_lock(UsersFile& users);

// Lets every lock go and closes the file. In ADJUST mode a file replaced
// at its path is a failure.
void close_users_file(UsersFile& users);

}  // namespace tally

#pragma once

// The board's users file, shared with the running board while we walk it.
//
// The file is seen as 16,384-byte blocks at block offsets (0, 16384,
// 32768, ...), regardless of where records begin and end; record 40 (bytes
// 16000..16399) is the first to straddle two blocks. The walk is "in" the
// block that holds the last byte of the record it delivered last. Reading
// fetches one block per system call (about 41 records), so what the walk
// judges was read from the file moments before.
//
// A changed level is written back as the one byte it is (offset 107 of the
// record), never as the whole record: the board's nodes may have rewritten
// the caller since our block was read, and everything they wrote must
// survive. The byte is written only when the level on disk is still the
// one this run last saw there, and the check and the write are made under
// an exclusive lock on the record's 400 bytes, the same bytes a board in
// network mode locks around its own read and rewrite of a caller.
// Otherwise the board or the sysop changed the caller meanwhile, and the
// record is left as it is.
//
// The lock comes in two forms, both conflicting with a node's lock on the
// record (open-file-description or classic POSIX):
//
// - The block lock: at the first write-back in a block, one lock over all
//   records that overlap the block (the ones straddling in and out of it
//   included) is tried once, without waiting. It is held while the walk is
//   inside the block and let go when the walk leaves it, at the end, on a
//   failure, and whenever release_users_lock asks (before output that may
//   keep the walk waiting). Each move then costs a one-byte read and a
//   one-byte write; the check stays because a program that takes no lock
//   at all may still have written the byte.
// - The record lock: when a node holds a record of the block, so that the
//   block lock cannot be had at once, every write-back in that block locks
//   its own record, waiting up to lock_timeout_ms for it (before_wait is
//   called first); a lock not had by then leaves the caller alone.
//
// Two kinds of lock end the walk instead, since waiting 5 s for every move
// would keep a run going for days: a lock over the whole file (a pack, a
// backup, a program that locks all of it), seen when a lock cannot be had,
// and record locks that have kept the walk waiting lock_wait_budget_ms in
// all. Nothing more is written then, and failure says why.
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
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "os/file.h"
#include "users/user_record.h"

namespace tally {

inline constexpr std::size_t kUsersBlockSize = 16384;
inline constexpr std::size_t kUsersReadSize = kUsersBlockSize;
inline constexpr int kRecordLockTimeoutMs = 5000;
inline constexpr int kLockWaitBudgetMs = 30000;
inline constexpr int kReplacedCheckMs = 1000;

// What the last write-back did; for the operator's notes and for tests.
enum class WriteBack {
    NONE,         // nothing asked yet
    SKIPPED,      // LOCAL mode: nothing touched
    WRITTEN,      // the level byte was written (or already held the new level)
    CHANGED,      // the level on disk was not the one last seen: left alone
    LOCK_FAILED,  // the record lock could not be had in time: left alone
    FAILED,       // the walk ends: reading or writing failed, the file stays locked, or it was replaced
};

// The block lock of the block the walk is in.
enum class BlockLock {
    NOT_TRIED,  // no write-back in this block yet (or the lock was let go)
    HELD,       // held: write-backs in this block need no lock of their own
    REFUSED,    // a node holds a record of the block: record locks until the walk leaves it
};

struct UsersFile {
    os::File file;
    RunMode mode = RunMode::LOCAL;
    std::string path;  // the path in use

    std::array<std::uint8_t, kUsersReadSize> buffer{};
    std::uint64_t buffer_offset = 0;  // file offset of buffer[0], a block offset
    std::size_t buffer_length = 0;    // bytes of buffer that hold file data
    std::uint64_t next_offset = 0;    // where the next record starts
    std::uint64_t block_offset = 0;   // the block the walk is in

    // The record read_next_user delivered last, and the level this run
    // last saw on disk in it (as read, or as written by us since).
    bool have_record = false;
    std::uint64_t record_offset = 0;
    std::uint8_t level_on_disk = 0;

    BlockLock block_lock = BlockLock::NOT_TRIED;
    std::uint64_t lock_start = 0;   // the block lock's range, while HELD
    std::uint64_t lock_length = 0;
    int lock_timeout_ms = kRecordLockTimeoutMs;  // for a record lock
    int lock_wait_budget_ms = kLockWaitBudgetMs;  // for all record-lock waits of the run together
    long long lock_waited_ms = 0;                 // spent on them so far
    // Called before a wait for a record lock, which may take seconds (the
    // run brings the screen up to date).
    std::function<void()> before_wait;
    WriteBack last_write_back = WriteBack::NONE;

    // The file that was opened, and when the path was last compared with it.
    os::FileId opened_id;
    int replaced_check_ms = kReplacedCheckMs;
    long long replaced_checked_at_ms = 0;
    std::uint64_t levels_written = 0;  // level bytes this run wrote into the file

    bool failed = false;
    std::string failure;  // once failed: "PATH: system error text", or why the walk ended

    // Callers whose level was left alone because they changed during the
    // run, each once, by the name as shown.
    std::vector<std::string> left_alone;
    bool record_left_alone = false;  // the current record is in left_alone
};

// Opens the users file for reading and writing, in both modes; only a
// regular file is opened. False when it cannot be opened, with why =
// "PATH: system error text".
bool open_users_file(UsersFile& users, const std::string& path_in_use, RunMode mode, std::string& why);

// The next whole record. False at the end of the file (1 to 399 bytes
// left over are never a record), on a read error (failure is set), and
// always once the file has failed or was found replaced (failure is set).
// Leaving a block lets its lock go.
bool read_next_user(UsersFile& users, UserRecord& user);

// Writes the level of user, the record read_next_user delivered last, back
// into the file (ADJUST mode only). False when the walk must end: reading
// or writing failed, or the file stays locked (failure says which); a
// caller left alone is not a failure.
bool write_back_user(UsersFile& users, const UserRecord& user);

// Lets the block lock go, if one is held; the next write-back tries it
// again. For whatever may keep the walk waiting (a key, a full pipe).
void release_users_lock(UsersFile& users);

// Lets every lock go and closes the file. In ADJUST mode a file replaced
// at its path is a failure.
void close_users_file(UsersFile& users);

}  // namespace tally

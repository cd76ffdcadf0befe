#pragma once

// The board's users file, shared with the running board while we walk it.
//
// Records are read front to back through one 16,384-byte block buffer that
// is filled at block offsets (0, 16384, 32768, ...), regardless of where
// records begin and end; record 40 (bytes 16000..16399) is the first to
// straddle two blocks.
//
// A changed level is written back as the one byte it is (offset 107 of the
// record), never as the whole record: the board's nodes may have rewritten
// the caller since our block was read, and everything they wrote must
// survive. The write is made under an exclusive record lock on the
// record's 400 bytes, the same bytes a board in network mode locks around
// its own read and rewrite of a caller, and only when the level on disk is
// still the one this run last saw there. Otherwise the board or the sysop
// changed the caller meanwhile, and the record is left as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "os/file.h"
#include "users/user_record.h"

namespace tally {

struct Console;

inline constexpr std::size_t kUsersBlockSize = 16384;
inline constexpr int kRecordLockTimeoutMs = 5000;

// What the last write-back did; for the operator's notes and for tests.
enum class WriteBack {
    NONE,         // nothing asked yet
    SKIPPED,      // LOCAL mode: nothing touched
    WRITTEN,      // the level byte was written (or already held the new level)
    CHANGED,      // the level on disk was not the one last seen: left alone
    LOCK_FAILED,  // the record lock could not be had in time: left alone
    FAILED,       // reading or writing the file failed; the walk ends
};

struct UsersFile {
    os::File file;
    RunMode mode = RunMode::LOCAL;
    std::string path;  // the path in use

    std::array<std::uint8_t, kUsersBlockSize> block{};
    std::uint64_t block_offset = 0;  // file offset of block[0]
    std::size_t block_length = 0;    // bytes of block that hold file data
    std::uint64_t next_offset = 0;   // where the next record starts

    // The record read_next_user delivered last, and the level this run
    // last saw on disk in it (as read, or as written by us since).
    bool have_record = false;
    std::uint64_t record_offset = 0;
    std::uint8_t level_on_disk = 0;

    int lock_timeout_ms = kRecordLockTimeoutMs;
    WriteBack last_write_back = WriteBack::NONE;

    bool failed = false;
    std::string failure;  // "PATH: system error text" once failed

    // Callers whose level was left alone because they changed during the
    // run, each once, by the name as shown.
    std::vector<std::string> left_alone;
    bool record_left_alone = false;  // the current record is in left_alone
};

// Opens the users file for reading and writing, in both modes; only a
// regular file is opened. On failure the error window names shown_path.
bool open_users_file(UsersFile& users, const std::string& path_in_use, const std::string& shown_path,
                     RunMode mode, Console& console);

// The next whole record. False at the end of the file (1 to 399 bytes
// left over are never a record), on a read error (failure is set), and
// always once the file has failed.
bool read_next_user(UsersFile& users, UserRecord& user);

// Writes the level of user, the record read_next_user delivered last, back
// into the file (ADJUST mode only). False only when reading or writing the
// file failed; a caller left alone is not a failure.
bool write_back_user(UsersFile& users, const UserRecord& user);

void close_users_file(UsersFile& users);

}  // namespace tally

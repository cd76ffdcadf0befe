#include "users/users_file.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"

namespace tally {

namespace {

void fail(UsersFile& users) {
    users.failed = true;
    users.failure = users.path + ": " + os::last_error_text();
    users.last_write_back = WriteBack::FAILED;
}

// Loads the block that holds file offset at. A block that ended short
// before is fetched again, so a file that grew meanwhile is read on.
bool fill_block(UsersFile& users, std::uint64_t at) {
    users.block_offset = at - at % kUsersBlockSize;
    users.block_length = 0;
    std::ptrdiff_t n = users.file.read_at(users.block.data(), users.block.size(), users.block_offset);
    if (n < 0) {
        fail(users);
        return false;
    }
    users.block_length = static_cast<std::size_t>(n);
    return true;
}

bool in_block(const UsersFile& users, std::uint64_t at) {
    return at >= users.block_offset && at - users.block_offset < users.block_length;
}

void leave_alone(UsersFile& users, const UserRecord& user, WriteBack why) {
    users.last_write_back = why;
    if (users.record_left_alone) return;
    users.record_left_alone = true;
    users.left_alone.emplace_back(user.name());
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
    }
    return WriteBack::WRITTEN;
}

}  // namespace

bool open_users_file(UsersFile& users, const std::string& path_in_use, const std::string& shown_path,
                     RunMode mode, Console& console) {
    // Opened for writing in LOCAL mode too: a file the board could not
    // write is no users file to judge.
    if (!users.file.open_regular_for_reading_and_writing(path_in_use)) {
        show_open_error(console, shown_path);
        return false;
    }
    users.mode = mode;
    users.path = path_in_use;
    users.block_offset = 0;
    users.block_length = 0;
    users.next_offset = 0;
    users.have_record = false;
    users.failed = false;
    users.failure.clear();
    users.left_alone.clear();
    users.last_write_back = WriteBack::NONE;
    return true;
}

bool read_next_user(UsersFile& users, UserRecord& user) {
    users.have_record = false;
    if (users.failed || !users.file.is_open()) return false;
    std::size_t got = 0;
    while (got < kRecordSize) {
        const std::uint64_t at = users.next_offset + got;
        if (!in_block(users, at)) {
            if (!fill_block(users, at)) return false;
            if (!in_block(users, at)) return false;  // the end, maybe inside a record
        }
        const auto from = static_cast<std::size_t>(at - users.block_offset);
        const std::size_t n = std::min(kRecordSize - got, users.block_length - from);
        std::memcpy(user.bytes.data() + got, users.block.data() + from, n);
        got += n;
    }
    users.record_offset = users.next_offset;
    users.next_offset += kRecordSize;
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

    // The lock covers the record's 400 bytes, as the board's own does.
    const os::LockResult lock = users.file.lock_range(users.record_offset, kRecordSize, users.lock_timeout_ms);
    if (lock != os::LockResult::LOCKED) {
        leave_alone(users, user, WriteBack::LOCK_FAILED);
        return true;
    }
    const WriteBack outcome = write_level_if_unchanged(users, user.security_level());
    users.file.unlock_range(users.record_offset, kRecordSize);

    if (outcome == WriteBack::CHANGED) leave_alone(users, user, outcome);
    else users.last_write_back = outcome;
    return outcome != WriteBack::FAILED;
}

void close_users_file(UsersFile& users) {
    const bool closed = users.file.close();
    // Only a run that wrote can lose anything by a failed close.
    if (!closed && users.mode == RunMode::ADJUST && !users.failed) fail(users);
}

}  // namespace tally

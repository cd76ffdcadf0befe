#include "users/board_lock.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tally {

namespace {

// Past any text the file holds.
constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 30;
constexpr std::string_view kStarted = "started ";

// The holder's start time, as it wrote it; "" when it cannot be read (it
// may not have written it yet).
std::string holder_started(const std::string& path) {
    os::File file;
    char text[128];
    if (!file.open_regular_for_reading(path)) return {};
    const std::ptrdiff_t n = file.read(text, sizeof text);
    if (n <= 0) return {};
    std::string_view line(text, static_cast<std::size_t>(n));
    if (line.substr(0, kStarted.size()) != kStarted) return {};
    line.remove_prefix(kStarted.size());
    line = line.substr(0, line.find('\n'));
    // Only a time as utc_time_text writes it is shown.
    const bool time_like = !line.empty() && line.size() <= 32 && std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z';
    });
    return time_like ? std::string(line) : std::string();
}

}  // namespace

namespace {

enum class Taken { YES, NO, AGAIN };

// One try: the file at path opened (or created) and locked.
Taken try_take(const std::string& path, const std::vector<os::FileId>& not_these, os::File& file, std::string& why) {
    if (os::is_symbolic_link(path)) {
        why = path + " is a link, not a lock file of this program";
        return Taken::NO;
    }
    const os::PathInfo there = os::inspect_path(path);
    if (there.kind == os::PathKind::DIRECTORY || there.kind == os::PathKind::OTHER) {
        why = path + (there.kind == os::PathKind::DIRECTORY ? " is a folder" : " is not a regular file");
        return Taken::NO;
    }
    bool created = false;
    if (!file.open_regular_for_rewriting(path, created)) {
        why = os::last_error_text();
        return Taken::NO;
    }
    // Checked on what was opened, before a byte of it is written: a hard
    // link there to the users file must not be cut.
    const os::FileId id = file.id();
    if (std::find(not_these.begin(), not_these.end(), id) != not_these.end()) {
        file.close();
        why = path + " is one of the board's own files, not a lock file of this program";
        return Taken::NO;
    }
    switch (file.lock_range(kLockOffset, 1, 0)) {
    case os::LockResult::LOCKED:
        break;
    case os::LockResult::TIMED_OUT: {
        file.close();
        const std::string started = holder_started(path);
        why = "another Tally run is working on this board";
        if (!started.empty()) why += " (started " + started + ")";
        return Taken::NO;
    }
    case os::LockResult::STOPPED:
    case os::LockResult::FAILED:
        why = path + ": " + os::last_error_text();
        file.close();
        return Taken::NO;
    }
    // The run before removed the file it held after this one had opened
    // it: the lock is on a file nobody else will look at.
    if (os::is_symbolic_link(path) || os::inspect_path(path).id != id) {
        file.close();
        return Taken::AGAIN;
    }
    return Taken::YES;
}

}  // namespace

bool BoardLock::take(const std::string& path, const std::vector<os::FileId>& not_these, std::string& why) {
    release();
    os::File file;
    Taken taken = Taken::AGAIN;
    // Each try that loses its file to a removal follows a whole run's
    // end, so a few are plenty.
    for (int tries = 0; tries < 8 && taken == Taken::AGAIN; ++tries) taken = try_take(path, not_these, file, why);
    if (taken == Taken::AGAIN) why = "another Tally run is working on this board";
    if (taken != Taken::YES) return false;
    const std::string text = std::string(kStarted) + os::utc_time_text() + "\n";
    // The time is for the refusal of the next run only: a failure to
    // write it takes nothing from the lock.
    if (file.truncate(0)) (void)file.write_all(text.data(), text.size());
    file_ = std::move(file);
    path_ = path;
    return true;
}

void BoardLock::release() {
    if (!file_.is_open()) return;
    // Removed while it is still locked, and only if the name is still this
    // file, so that no run takes a lock on it in between.
    if (!os::is_symbolic_link(path_) && os::inspect_path(path_).id == file_.id()) (void)os::remove_file(path_);
    file_.close();
}

}  // namespace tally

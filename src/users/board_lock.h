#pragma once

// One writing run at a time per board. An ADJUST run and an undo both
// write the users file and the journal; two of them at once would rename
// each other's journal away (and with it the only way back), and an undo
// would mark a journal it did not undo. So each holds, for its whole run,
// an exclusive lock on a small file beside the users file (USERS.TLK, see
// journal.h). A second run is refused at once, before it opens anything
// else for writing; LOCAL reads only and takes no such lock.
//
// The lock is the system's record lock, so a run that is killed (even
// with SIGKILL) lets it go with its last descriptor: a lock file left
// behind locks nothing. The holder removes the file when it lets go, so a
// board shows it only while a run works on it; a run that had opened the
// file before it was removed finds, once it has the lock, that the name
// is no longer its file, and tries again. The file holds the time its
// holder started, for the refusal of the next; the lock lies far past
// those bytes, so that they stay readable where locks are mandatory
// (Windows).

#include <string>
#include <vector>

#include "os/file.h"

namespace tally {

class BoardLock {
public:
    BoardLock() = default;
    ~BoardLock() { release(); }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

    // Takes the lock at path, creating the file when it is missing. A
    // file at path that is a link, a folder, not a regular file or one of
    // not_these (the users file, the configurations) is refused. False
    // with why: the system's reason (a folder that cannot be written), or
    // "another Tally run is working on this board (started ...)".
    bool take(const std::string& path, const std::vector<os::FileId>& not_these, std::string& why);

    bool held() const { return file_.is_open(); }

    // Removes the file and lets the lock go.
    void release();

private:
    os::File file_;
    std::string path_;
};

}  // namespace tally

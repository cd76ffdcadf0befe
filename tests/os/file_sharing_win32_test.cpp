// What Windows has and POSIX has not: share modes, the read-only
// attribute, and mandatory locks a reader may share. Another program's
// open is played by a handle of this process opened with the share mode
// that program would use (an open's share mode binds every other open,
// also within one process).

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "os/file.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::string in(const std::string& folder, const std::string& name) {
    return folder + os::kPathSeparator + name;
}

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the test's paths are ASCII
}

// An open of another program's, with its share mode, until closed.
class Holder {
public:
    Holder(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr)) {}
    ~Holder() { close(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Closes a holder from a thread of its own, 300 ms after it was made: a
// program that lets the file go while an open waits. The wait itself is
// what is tested; an open that does not wait fails at once.
class Closer {
public:
    explicit Closer(Holder& holder)
        : thread_([this, &holder] {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              closed_at_ = std::chrono::steady_clock::now();
              holder.close();
          }) {}
    ~Closer() { join(); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::chrono::steady_clock::time_point closed_at() const { return closed_at_; }

private:
    std::chrono::steady_clock::time_point closed_at_;
    std::thread thread_;
};

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A viewer that denies writing: reading is had at once; every open for
// writing, and a rename of the file, waits until the viewer lets go.
TEST(FileSharing, AnOpenThatMeetsAFileHeldWithoutSharingWaitsUntilItIsLetGo) {
    TempDir dir;
    const std::string path = in(dir.path(), "REPORT.TXT");
    write_file(path, "old");
    struct Open {
        const char* what;
        bool (*open)(os::File&, const std::string&);
    };
    const Open opens[] = {
        {"reading and writing", [](os::File& f, const std::string& p) { return f.open_regular_for_reading_and_writing(p); }},
        {"rewriting", [](os::File& f, const std::string& p) { bool created = false; return f.open_regular_for_rewriting(p, created); }},
        {"appending", [](os::File& f, const std::string& p) { return f.open_regular_for_appending(p); }},
    };
    for (const Open& open : opens) {
        SCOPED_TRACE(open.what);
        Holder viewer(path, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(viewer.held());
        os::File reader;
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(reader.open_regular_for_reading(path)) << os::last_error_text();
        EXPECT_LT(elapsed_ms(started), 1000) << "a reader waited for a viewer that shares reading";
        // The viewer closes a moment after the open below has begun.
        Closer closer(viewer);
        os::File file;
        const bool opened = open.open(file, path);
        const auto returned = std::chrono::steady_clock::now();
        closer.join();
        EXPECT_TRUE(opened) << os::last_error_text();
        EXPECT_GE(returned, closer.closed_at()) << "opened while the viewer held it";
    }
    EXPECT_EQ(read_file(path), "old");
}

TEST(FileSharing, AFileHeldPastTheWaitIsRefusedNamingIt) {
    TempDir dir;
    const std::string path = in(dir.path(), "USERS");
    write_file(path, std::string(800, 'u'));
    Holder editor(path, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(editor.held());
    os::File file;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.open_regular_for_reading(path));
    const long long waited = elapsed_ms(started);
    EXPECT_EQ(os::last_error_text(), "another program has USERS open without sharing it");
    EXPECT_GE(waited, os::kLockWaitMs - 100);
    EXPECT_LT(waited, os::kLockWaitMs + 3000);
    EXPECT_FALSE(file.is_open());
}

// The journal's rotation: a name held without delete sharing keeps a
// rename from happening; the rename waits, then names the file held.
TEST(FileSharing, ARenameWaitsForANameHeldWithoutDeleteSharingThenNamesIt) {
    TempDir dir;
    const std::string from = in(dir.path(), "USERS.TLJ");
    const std::string to = in(dir.path(), "USERS.TL1");
    write_file(from, "journal");
    write_file(to, "older");
    {
        Holder viewer(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(viewer.held());
        Closer closer(viewer);
        const bool renamed = os::rename_path(from, to);
        const auto returned = std::chrono::steady_clock::now();
        closer.join();
        ASSERT_TRUE(renamed) << os::last_error_text();
        EXPECT_GE(returned, closer.closed_at());
    }
    EXPECT_EQ(read_file(to), "journal");
    write_file(from, "newer");
    Holder viewer(from, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.held());
    EXPECT_FALSE(os::rename_path(from, to));
    EXPECT_EQ(os::last_error_text(), "another program has USERS.TLJ open without sharing it");
    viewer.close();
    EXPECT_EQ(read_file(to), "journal");
    EXPECT_EQ(read_file(from), "newer");
}

// Windows answers "Access is denied" for it; the sysop is told what to
// clear. Reading is not refused.
TEST(FileSharing, TheReadOnlyAttributeIsNamedWhenAWriteOpenMeetsIt) {
    TempDir dir;
    const std::string path = in(dir.path(), "USERS");
    write_file(path, std::string(400, 'u'));
    ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    os::File file;
    EXPECT_TRUE(file.open_regular_for_reading(path)) << os::last_error_text();
    file.close();
    EXPECT_FALSE(file.open_regular_for_reading_and_writing(path));
    EXPECT_EQ(os::last_error_text(), "it has the read-only attribute");
    bool created = true;
    EXPECT_FALSE(file.open_regular_for_rewriting(path, created));
    EXPECT_EQ(os::last_error_text(), "it has the read-only attribute");
    EXPECT_FALSE(file.open_regular_for_appending(path));
    EXPECT_EQ(os::last_error_text(), "it has the read-only attribute");
    ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(path), std::string(400, 'u'));
}

// A shared lock, as a LOCAL run takes on a file it opened for reading: the
// others may read the range and share the lock, but not take it
// exclusively (nor, on Windows itself, write there).
TEST(FileLocks, ASharedLockLetsOthersReadAndShareItButNotLockExclusively) {
    TempDir dir;
    const std::string path = in(dir.path(), "USERS");
    write_file(path, std::string(1200, 'u'));
    os::File walk;
    os::File node;
    ASSERT_TRUE(walk.open_regular_for_reading(path));
    ASSERT_TRUE(node.open_regular_for_reading_and_writing(path));
    ASSERT_EQ(walk.lock_range(400, 400, 0, os::LockKind::SHARED), os::LockResult::LOCKED);
    char got[400] = {};
    EXPECT_EQ(walk.read_at(got, sizeof got, 400), 400);
    EXPECT_EQ(node.read_at(got, sizeof got, 400), 400) << "a shared lock keeps others from reading";
    EXPECT_EQ(node.lock_range(400, 400, 0), os::LockResult::TIMED_OUT);
    ASSERT_EQ(node.lock_range(400, 400, 0, os::LockKind::SHARED), os::LockResult::LOCKED);
    node.unlock_range(400, 400);
    walk.unlock_range(400, 400);
    EXPECT_EQ(node.lock_range(400, 400, 0), os::LockResult::LOCKED) << "let go";
    node.unlock_range(400, 400);
    EXPECT_EQ(read_file(path), std::string(1200, 'u'));
}

}  // namespace
}  // namespace tally

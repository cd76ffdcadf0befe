#pragma once

// The journal of an ADJUST run: every level it is about to write, from
// what to what, so that a bad night can be put back without yesterday's
// backup (which would throw away every call since).
//
// It lies beside the users file and is named after it with the extension
// .TLJ (USERS -> USERS.TLJ, USERS.DAT -> USERS.TLJ); the journal of the
// run before is kept as .TL1. Plain text, LF line ends:
//
//   TALLY JOURNAL 1
//   users 4000000 /home/sysop/dosbox/c/PCB/MAIN/USERS
//   started 2026-12-22T03:00:01Z
//   config /home/sysop/dosbox/c/PCB/TALLY.CFG
//   17 60 50 JOHN DOE                   a move: record (from 0), old, new, name
//   left alone 17                       the move of record 17 was not written
//   end 1234 moves written, 5 left alone
//   undone 2026-12-22T09:12:44Z 1229 restored, 5 left alone
//
// A move's line reaches the file (a completed write) before its level is
// written; the run writes the lines of a lock window's moves in one go
// ahead of that window's level writes. A run that was killed leaves no end
// line, and moves listed whose level was never written. Names are written
// without their trailing blanks; a control byte, DEL or a backslash in a
// name or path is written as \xHH, so that every line stays one line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/file.h"

namespace tally {

inline constexpr std::string_view kJournalFormat = "TALLY JOURNAL 1";

struct JournalHeader {
    std::string users_path;  // absolute, links resolved
    std::uint64_t users_size = 0;
    std::string started;     // UTC, "2026-12-22T03:00:01Z"
    std::string config_path;
};

// One move line: a caller's record, the level the run found and the level
// it wrote. The name is not a copy: written, it is the record's; read
// back, it lies in the reader's buffer for as long as the visit of the
// move lasts.
struct JournalMove {
    std::uint64_t record = 0;
    std::uint8_t old_level = 0;
    std::uint8_t new_level = 0;
    std::string_view name;  // without trailing blanks
};

// The names of the files the journal keeps beside the users file. All
// four are the run's own: no other file may be one of them.
struct JournalPaths {
    std::string journal;   // USERS.TLJ
    std::string previous;  // USERS.TL1, the journal of the run before
    std::string fresh;     // USERS.TLN, the new journal until it takes the journal's name
    std::string lock;      // USERS.TLK, held by the run that writes the journal (board_lock.h)
};

// USERS -> USERS.TLJ, USERS.DAT -> USERS.TLJ; and all four names:
// .TLJ, .TL1, .TLN and .TLK.
std::string journal_path_for(const std::string& users_path);
JournalPaths journal_paths_for(const std::string& users_path);

// The journal being written by a run: its state is the functions' below.
class Journal {
public:
    std::uint64_t left_alone() const { return left_alone_; }  // moves listed with a left alone line
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }  // "PATH: system error text"

private:
    friend bool create_journal(Journal&, const JournalPaths&, const JournalHeader&, std::string&);
    friend bool install_journal(Journal&, const JournalPaths&, std::string&);
    friend void abandon_journal(Journal&);
    friend void journal_move(Journal&, const JournalMove&);
    friend void journal_left_alone(Journal&, std::uint64_t);
    friend bool write_journal(Journal&);
    friend bool close_journal(Journal&, std::uint64_t, std::uint64_t);

    os::File file_;
    std::string path_;     // the journal's name: where it is once installed
    std::string fresh_;    // its name until then
    bool installed_ = false;
    std::string pending_;  // lines not yet written
    std::uint64_t left_alone_ = 0;
    bool failed_ = false;
    std::string failure_;
};

// Creates the new journal under its fresh name, exclusively and without
// following a link (a fresh journal left by a run that was killed before
// it installed its own is removed first), and writes its header out at
// once. Nothing the last run left is touched: on a failure (a full disk,
// no right to write the folder) the fresh file is removed again, and why
// says what failed, without the journal's path.
bool create_journal(Journal& journal, const JournalPaths& paths, const JournalHeader& header, std::string& why);

// The created journal takes the journal's name: the journal there becomes
// the previous one (replacing that), one rename each, never a copy. False
// with why when a rename fails; the journal there is then where it was.
bool install_journal(Journal& journal, const JournalPaths& paths, std::string& why);

// A journal created and not installed is closed and removed: the run was
// refused before its first level.
void abandon_journal(Journal& journal);

// Lines for the next write.
void journal_move(Journal& journal, const JournalMove& move);
void journal_left_alone(Journal& journal, std::uint64_t record);

// Writes what is pending, in one write; false (failed and failure set)
// when it did not reach the file whole. Nothing is tried once failed.
bool write_journal(Journal& journal);

// The closing line, then the file is closed; false on a failure.
bool close_journal(Journal& journal, std::uint64_t moves_written, std::uint64_t left_alone);

// The journal of the last run as /UNDO takes it: opened once, and read,
// checked and marked through that one open, so that the file checked is
// the file whose moves are put back and the file marked undone.
class JournalFile {
public:
    bool is_open() const { return file_.is_open(); }
    os::FileId id() const { return file_.id(); }  // of the file opened
    const JournalHeader& header() const { return header_; }
    bool ended() const { return ended_; }                  // it has its end line: the run finished
    const std::string& undone() const { return undone_; }  // the undone line's time, when it was undone
    std::uint64_t moves() const { return moves_; }         // move lines
    // Known once check_journal took it, for the reads and the mark after it.
    std::uint64_t size() const { return size_; }              // the file's length as checked
    std::uint64_t body_start() const { return body_start_; }  // where the line after the header starts
    std::uint64_t body_end() const { return body_end_; }  // where the end line (or the cut line, or the file) starts
    bool cut() const { return cut_; }                     // the file ends inside a line: a write cut short

private:
    friend bool open_journal_to_undo(JournalFile&, const std::string&, std::string&);
    friend bool check_journal(JournalFile&, std::string&);
    friend bool visit_moves_last_first(JournalFile&, const std::function<bool(const JournalMove&)>&, std::string&);
    friend bool append_undone(JournalFile&, std::uint64_t, std::uint64_t, std::string&);
    friend struct JournalLineCheck;

    os::File file_;
    JournalHeader header_;
    bool ended_ = false;
    std::string undone_;
    std::uint64_t moves_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t body_start_ = 0;
    std::uint64_t body_end_ = 0;
    std::uint64_t body_end_line_ = 0;  // the number (from 1) of the line that starts at body_end_
    std::uint64_t whole_lines_ = 0;    // lines with their line end
    bool cut_ = false;
};

// Every line of a journal is at most this long (without its line end):
// a record number, two levels and a name of 25 bytes written as \xHH
// each; a header line holds a path. Longer is no journal of ours.
inline constexpr std::size_t kMaxJournalLine = 8192;

// Opens the journal at path for reading and writing, without following a
// link at its last name and without blocking on a FIFO: only a regular
// file is kept. False with why, the reason alone ("it is a folder"),
// when it is not there, is a link (to anything or nothing), a folder or
// anything but a regular file, or cannot be opened.
bool open_journal_to_undo(JournalFile& journal, const std::string& path, std::string& why);

// Reads the whole journal and checks every line: the header, each line's
// length, every move (its record below the records the users file had at
// the run, levels 0 to 255, the name as the journal writes names), every
// left alone line, the end line and the undone line, and their order. A
// last line without its line end is a write cut short and not a move.
// False with why ("line 17: ..."; a read error as the system's text) when
// the file cannot be read or a line is not what a run writes.
bool check_journal(JournalFile& journal, std::string& why);

// Calls visit for every move of a checked journal that was not marked
// left alone, last first; the file is read from its end in pieces, so
// memory stays small however many moves it holds. Every line is checked
// again as it is read: a journal changed since check_journal stops the
// visit with why. visit returning false stops it too (true is returned).
// A move's name is valid during its visit alone.
bool visit_moves_last_first(JournalFile& journal, const std::function<bool(const JournalMove&)>& visit,
                            std::string& why);

// Appends the undone line at the end of the checked journal, unless the
// file changed since it was checked (false with why, nothing written).
bool append_undone(JournalFile& journal, std::uint64_t restored, std::uint64_t left_alone, std::string& why);

// A name or path as the journal writes it, and back.
std::string journal_escape(std::string_view text);
bool journal_unescape(std::string_view text, std::string& out);

}  // namespace tally

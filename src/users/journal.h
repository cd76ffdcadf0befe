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
// written; the run writes the lines of a block's moves in one go ahead of
// that block's level writes. A run that was killed leaves no end line,
// and moves listed whose level was never written. Names are written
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

struct JournalMove {
    std::uint64_t record = 0;
    std::uint8_t old_level = 0;
    std::uint8_t new_level = 0;
    std::string name;  // without trailing blanks
};

// The journal being written by a run.
struct Journal {
    os::File file;
    std::string path;
    std::string pending;  // lines not yet written
    bool failed = false;
    std::string failure;  // "PATH: system error text"
};

// USERS -> USERS.TLJ, USERS.DAT -> USERS.TLJ, and the kept one: .TL1.
std::string journal_path_for(const std::string& users_path);
std::string previous_journal_path_for(const std::string& users_path);

// Keeps the journal there as the previous one (.TL1, replacing that), and
// creates the journal anew, exclusively, without following a link, with
// its header written out at once. False with the reason in why, and
// nothing written, when any of that fails.
bool open_journal(Journal& journal, std::string path, const JournalHeader& header, std::string& why);

// A move as the run writes it: the name is the record's, not a copy.
struct MoveLine {
    std::uint64_t record = 0;
    std::uint8_t old_level = 0;
    std::uint8_t new_level = 0;
    std::string_view name;  // without trailing blanks
};

// Lines for the next write.
void journal_move(Journal& journal, const MoveLine& move);
void journal_left_alone(Journal& journal, std::uint64_t record);

// Writes what is pending, in one write; false (failed and failure set)
// when it did not reach the file whole. Nothing is tried once failed.
bool write_journal(Journal& journal);

// The closing line, then the file is closed; false on a failure.
bool close_journal(Journal& journal, std::uint64_t moves_written, std::uint64_t left_alone);

// What a journal holds, for putting its moves back.
struct JournalFile {
    JournalHeader header;
    bool ended = false;       // it has its end line: the run finished
    std::string undone;       // the undone line's time, when it was undone
    std::uint64_t moves = 0;  // move lines
};

// Reads the header and the closing lines; false with why when the file
// cannot be read or is no journal of this format.
bool read_journal(const std::string& path, JournalFile& journal, std::string& why);

// Calls visit for every move of the journal that was not marked left
// alone, last first; the file is read from its end in pieces, so memory
// stays small however many moves it holds. False with why when it cannot
// be read or a line is not a journal line; visit returning false stops.
bool visit_moves_last_first(const std::string& path, const std::function<bool(const JournalMove&)>& visit,
                            std::string& why);

// Appends the undone line.
bool append_undone(const std::string& path, std::uint64_t restored, std::uint64_t left_alone, std::string& why);

// A name or path as the journal writes it, and back.
std::string journal_escape(std::string_view text);
bool journal_unescape(std::string_view text, std::string& out);

}  // namespace tally

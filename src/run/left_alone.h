#pragma once

// What a caller's line and the note after the run say of a level that was
// not written: a run's move, or an undo's, left as the board had it. Both
// share the reasons a record lock gives, and its "5 s" comes from the
// wait itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "users/journal.h"
#include "users/users_file.h"

namespace tally {

struct LeftAlone {
    std::string_view message;  // the list line's text after the name, with its "\r\n"
    std::string note;          // the note's start, before the name; "" when the failure is named apart
};

// A run's move that was not written.
LeftAlone left_alone_in_run(WriteBack outcome);

// An undo's move that was not put back.
LeftAlone left_alone_in_undo(const LevelUndo& undo, const JournalMove& move);

// A name in the 25 columns the list gives it, blanks after it (as the
// board stores names, and the journal leaves them out).
std::string padded_name(std::string_view name);

// "(record 17)": a caller whose record could not be read has no name to show.
std::string unread_record_text(std::uint64_t number);

}  // namespace tally

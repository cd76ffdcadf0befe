#include "run/left_alone.h"

#include "users/user_record.h"

namespace tally {

namespace {

// "record locked by another program for 5 s: ", after what the move was.
std::string locked_note(std::string_view what) {
    return std::string(what) + ", record locked by another program for " +
           std::to_string(kRecordLockTimeoutMs / 1000) + " s: ";
}

// The total itself is named by the failure before the notes.
std::string waits_spent_note(std::string_view what) {
    return std::string(what) + ", the run stopped as its lock waits reached their total: ";
}

}  // namespace

LeftAlone left_alone_in_run(WriteBack outcome) {
    switch (outcome) {
    case WriteBack::CHANGED:
        return {"Left Alone (Changed During Run)\r\n", "left alone, level changed during the run: "};
    case WriteBack::LOCKED:
        return {"Left Alone (Record Locked)\r\n", locked_note("left alone")};
    case WriteBack::GONE:
        return {"Left Alone (Record Gone)\r\n", "left alone, record no longer in the file: "};
    case WriteBack::STOPPED:
        // Not the node's doing: the sysop stopped the run during the wait.
        return {"Left Alone (Run Stopped)\r\n", "left alone, the run was stopped during the wait: "};
    case WriteBack::WAITS_SPENT:
        // Nothing failed to write: the run stopped, having waited as long
        // as it waits for the nodes in all.
        return {"Left Alone (Run Stopped)\r\n", waits_spent_note("left alone")};
    case WriteBack::FAILED:
    case WriteBack::WRITTEN:
        break;
    }
    // The failure itself is named after the run.
    return {"Left Alone (Write Failed)\r\n", ""};
}

LeftAlone left_alone_in_undo(const LevelUndo& undo, const JournalMove& move) {
    switch (undo.outcome) {
    case WriteBack::CHANGED:
        if (undo.other_caller)
            return {"Left Alone (Another Caller There)\r\n", "not undone, the record holds another caller now: "};
        if (undo.level_on_disk == move.old_level)
            return {"Left Alone (Level Already Back)\r\n",
                    "not undone, level already back at " + std::to_string(move.old_level) + ": "};
        return {"Left Alone (Changed Since The Run)\r\n", "not undone, level changed since the run: "};
    case WriteBack::LOCKED:
        return {"Left Alone (Record Locked)\r\n", locked_note("not undone")};
    case WriteBack::GONE:
        return {"Left Alone (Record Gone)\r\n", "not undone, record no longer in the file: "};
    case WriteBack::STOPPED:
        return {"Left Alone (Run Stopped)\r\n", "not undone, the run was stopped during the wait: "};
    case WriteBack::WAITS_SPENT:
        return {"Left Alone (Run Stopped)\r\n", waits_spent_note("not undone")};
    case WriteBack::FAILED:
    case WriteBack::WRITTEN:
        break;
    }
    return {"Left Alone (Write Failed)\r\n", ""};  // the failure itself is named after the run
}

std::string padded_name(std::string_view name) {
    std::string field(name.substr(0, kNameSize));
    field.append(kNameSize - field.size(), ' ');
    return field;
}

std::string unread_record_text(std::uint64_t number) {
    return "(record " + std::to_string(number) + ")";
}

}  // namespace tally

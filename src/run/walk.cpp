#include "run/walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "console/console.h"
#include "os/signals.h"
#include "policy/decision.h"
#include "report/report_file.h"
#include "run/left_alone.h"
#include "run/lock_waits.h"
#include "run/run_files.h"
#include "users/journal.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace tally {

namespace {

// The caller's name as "%25.25s" shows it: at most the 25 bytes of the
// field, ending at a NUL, right-aligned in 25 columns. Made here rather
// than by a printf, whose format engine costs more than the rest of
// the caller's line. The name is data: the console shows its control
// bytes as glyphs, so a CR LF in it cannot forge a line of the screen or
// the log. A name that fills its field, as the board stores names (padded
// with blanks), is its own field: the record's bytes are shown as they are.
std::string_view name_field(UserView user, char (&field)[kNameSize]) {
    const std::string_view name = user.name();
    if (name.size() == kNameSize) return name;
    const std::size_t pad = kNameSize - name.size();
    std::fill_n(field, pad, ' ');
    std::copy(name.begin(), name.end(), field + pad);
    return {field, kNameSize};
}


// The texts of the callers' lines, looked at once for the whole walk.
struct LineTexts {
    // message_text's, for every value a RuleMessage can hold.
    std::array<LineText, 256> messages;
    LineText bare;  // no rule concerned the caller: the name's line ends bare

    const LineText& of(RuleMessage message) const { return messages[static_cast<std::size_t>(message)]; }
};
static_assert(sizeof(RuleMessage) == 1, "LineTexts::messages holds every value");

LineTexts make_line_texts() {
    LineTexts lines;
    for (std::size_t i = 0; i < lines.messages.size(); ++i)
        lines.messages[i] = line_text(message_text(static_cast<RuleMessage>(i)));
    lines.bare = line_text("\r\n");
    return lines;
}

// Everything one caller's turn works on, owned by the walk.
struct Walk {
    const RunConfig& config;
    RunMode mode;
    UserView& user;
    UsersFile& users;
    Report& report;
    Console& console;
    WalkTotals& totals;
    Journal* journal = nullptr;       // ADJUST: every move is listed here before it is written
    RecordRef ref;                    // the record of the caller whose turn it is
    std::uint64_t levels_written = 0; // moves written into the users file, for the journal's end
    std::vector<std::string> notes;   // for after the run, in the order they arose
    LineTexts lines = make_line_texts();
    bool plain_log = false;           // is_plain_log(console), which a run does not change
    char field[kNameSize] = {};       // name_field's, for a name that does not fill its field
    // ADJUST: the caller's level written and its report lines made ahead,
    // with the rest of its window's (write_window_levels), and what the
    // write came to (none: the caller did not move).
    bool ahead = false;
    const WriteBack* written = nullptr;
};

// The walk stops after the current caller when a stop signal has arrived or
// a file has failed; never inside a caller's turn.
bool walk_may_go_on(const Walk& walk) {
    return os::stop_signal() == 0 && !walk.users.failed() && !walk.report.failed() &&
           (walk.journal == nullptr || !walk.journal->failed());
}

// What a caller's turn reads of its record once it is decided: the name
// field and the bytes after it up to the 32 the report's name is loaded
// from, the upload and download counts, and the two byte totals (the
// report's figures); the level is the ref's. Only these are kept for a
// queued caller: copying all 400 bytes of every caller of a window cost
// ADJUST about 6 ns a caller (0.03 us a moved caller on the bench's mixed
// board, 15 interleaved pairs), and the queue is 110 KiB smaller.
struct TurnFields {
    static constexpr std::size_t kHead = 32;
    static constexpr std::size_t kCountsOffset = kUploadsOffset;
    static constexpr std::size_t kCounts = kDownloadsOffset + 2 - kUploadsOffset;
    static constexpr std::size_t kTotalsOffset = kBytesDownloadedOffset;
    static constexpr std::size_t kTotals = kBytesUploadedOffset + sizeof(MbfDouble::bytes) - kBytesDownloadedOffset;
    static_assert(kNameOffset == 0 && kNameSize <= kHead && kBytesUploadedOffset > kBytesDownloadedOffset);

    std::array<std::uint8_t, kHead> head;
    std::array<std::uint8_t, kCounts> counts;
    std::array<std::uint8_t, kTotals> totals;

    void keep(UserView user) {
        std::memcpy(head.data(), user.data(), kHead);
        std::memcpy(counts.data(), user.data() + kCountsOffset, kCounts);
        std::memcpy(totals.data(), user.data() + kTotalsOffset, kTotals);
    }
    // Into a record whose other bytes no turn reads.
    void put_into(UserRecord& record) const {
        std::memcpy(record.bytes.data(), head.data(), kHead);
        std::memcpy(record.bytes.data() + kCountsOffset, counts.data(), kCounts);
        std::memcpy(record.bytes.data() + kTotalsOffset, totals.data(), kTotals);
    }
};

// ADJUST: the callers of the window the walk is in, read and decided, whose
// moves' journal lines go out in one write before any of their levels.
struct QueuedCaller {
    TurnFields fields;
    Decision decision;
    RecordRef ref;  // its status says whether it could be read (users_file.h)
    WriteBack outcome = WriteBack::WRITTEN;  // of its level's write, once made ahead
};
struct WindowQueue {
    std::array<QueuedCaller, kWindowLockRecords> callers;
    std::size_t count = 0;
    UserRecord turn;  // the record of the queued caller whose turn it is, its fields put back
};

// The moves the users file now holds (or, in LOCAL mode, would hold): a
// report line each.
void report_moves(Walk& walk, std::size_t moves) {
    if (moves != 0 && report_enabled(walk.config)) walk.report.write_lines(walk.user, moves);
}

// The record's name field, its bytes as they lie.
std::string_view stored_name_field(UserView user) {
    return {reinterpret_cast<const char*>(user.data() + kNameOffset), kNameSize};
}

// A caller's line whose name is not printable ASCII: its name field made
// by name_field. noinline: out of the walk's loop, name_field's buffer does
// not crowd its registers (about 1% of LOCAL, 2.5% on a terminal, at
// 1,000,000 callers).
[[gnu::noinline]] void write_line_with_name_field(Walk& walk, const LineText& text) {
    window_write_line(walk.console, name_field(walk.user, walk.field), text);
}

// The caller's line: its name field (unless it is on the screen already)
// and text. A name of printable ASCII, as the board stores names, fills
// its field and is its own name field: the console looks at it as it
// writes the line.
void write_caller_line(Walk& walk, bool with_name, const LineText& text) {
    if (!with_name) {
        window_write_line(walk.console, {}, text);
    } else if (!window_write_printable_line(walk.console, stored_name_field(walk.user), text)) {
        write_line_with_name_field(walk, text);
    }
}

// What a decision that holds (in LOCAL mode, every one) comes to: the
// caller's lines, its report lines and the totals. A caller no rule
// concerned has its bare line from act_on_decision.
void show_decision(Walk& walk, const Decision& decision, bool name_shown) {
    if (!walk.ahead) report_moves(walk, decision.moves);
    for (std::size_t i = 0; i < decision.step_count; ++i) {
        const RuleStep& step = decision.steps[i];
        if (step.moved) {
            // Counted without a branch: which way a caller moves is the
            // data's, and hard to foretell.
            const bool up = step.message == RuleMessage::GOOD_RATIO_ADJUSTED;
            walk.totals.moves_up += up;
            walk.totals.moves_down += !up;
        }
        // A log line stands alone: a later message's line says whose it is,
        // so that looking for a caller's name finds all of them.
        const bool with_name = i == 0 ? !name_shown : walk.plain_log;
        write_caller_line(walk, with_name, walk.lines.of(step.message));
    }
}

// ADJUST, a caller whose level moves: the level is written first, once, as
// one compare-and-set of the final level; only what then holds is reported
// and shown as done.
void act_on_move(Walk& walk, const Decision& decision) {
    // The write may wait for a node's lock: the screen shows whose turn it
    // is meanwhile. Under a window lock held it waits for nothing (and may
    // have been made already, with its window's), and the caller's line is
    // written whole afterwards, as LOCAL writes it.
    const bool waits_for_nothing = walk.written != nullptr || walk.users.window_lock() == WindowLock::HELD;
    if (!waits_for_nothing) window_write_line(walk.console, name_field(walk.user, walk.field), std::string_view());
    const WriteBack outcome =
        walk.written != nullptr ? *walk.written : walk.users.write_level(walk.ref, decision.final_level);
    if (outcome == WriteBack::WRITTEN) {
        ++walk.levels_written;
        show_decision(walk, decision, !waits_for_nothing);
        return;
    }
    if (waits_for_nothing) window_write_line(walk.console, name_field(walk.user, walk.field), std::string_view());
    journal_left_alone(*walk.journal, walk.ref.number());
    ++walk.totals.left_alone;
    const LeftAlone texts = left_alone_in_run(outcome);
    window_write_line(walk.console, {}, texts.message);
    if (!texts.note.empty()) {
        walk.notes.push_back(std::string(texts.note) + std::string(unpadded_name(walk.user)) + " (record " +
                             std::to_string(walk.ref.number()) + ")");
    }
}

// The caller's line is its name and its first message, written as one.
void act_on_decision(Walk& walk, const Decision& decision) {
    // Most callers move nothing and get one line (a rule's message, or the
    // bare line end): that line is all their turn comes to, written here
    // without the steps' loop.
    if (decision.moves == 0 && decision.step_count <= 1) {
        const LineText& text = decision.step_count == 0 ? walk.lines.bare : walk.lines.of(decision.steps[0].message);
        write_caller_line(walk, true, text);
        return;
    }
    if (walk.mode == RunMode::ADJUST && decision.final_level != decision.level_read) {
        act_on_move(walk, decision);
        return;
    }
    show_decision(walk, decision, false);
}

// Ctrl-Z: the run stops between two callers with nothing of the board
// locked, and goes on where it was once continued.
void suspend_run(UsersFile& users, Console& console) {
    users.release_lock();
    console_suspend(console);
}

// One caller's turn: its name, then what its decision came to.
void take_turn(Walk& walk, const Decision& decision) {
    ++walk.totals.callers;
    act_on_decision(walk, decision);
    if (os::take_suspend()) suspend_run(walk.users, walk.console);
}

// The turn of a caller whose record stayed locked where locks keep others
// from reading (users_file.h): nothing was judged, the caller is left
// alone, and the list line and the note name the record by its number.
void take_unread_turn(Walk& walk, std::uint64_t number, WriteBack why) {
    ++walk.totals.callers;
    ++walk.totals.left_alone;
    std::string field = unread_record_text(number);
    if (field.size() < kNameSize) field.insert(0, kNameSize - field.size(), ' ');
    window_write_glyphs(walk.console, field);
    const LeftAlone texts = left_alone_in_run(why);
    window_write(walk.console, texts.message);
    if (!texts.note.empty()) walk.notes.push_back(std::string(texts.note) + unread_record_text(number) + ", not read");
    if (os::take_suspend()) suspend_run(walk.users, walk.console);
}

bool moves(const QueuedCaller& caller) {
    return caller.ref.status == ReadStatus::READ && caller.decision.final_level != caller.decision.level_read;
}

// Under the window lock held, no write of the window waits: its callers'
// levels are written and their report lines made in their order, one
// after the other, and only then are their lines shown, each as its write
// came out. (The console's lines between two writes ran on caches the
// system call had just used: 0.044 us a moved caller on the bench's mixed
// board, 5% of ADJUST's extra time, every one of 15 interleaved pairs.) A caller's report lines still follow its
// write, and the writes stop with the walk, before a caller once it may
// not go on (a stop signal, the report or the users file failed): the
// callers so far are returned, the last of them the one whose write or
// report line failed. None where the lock is not had: then each caller
// waits for its own record lock in its turn, its name on the screen.
std::size_t write_window_levels(Walk& walk, WindowQueue& queue) {
    const auto end = queue.callers.begin() + static_cast<std::ptrdiff_t>(queue.count);
    if (std::none_of(queue.callers.begin(), end, moves) || !walk.users.hold_window_lock()) return 0;
    std::size_t i = 0;
    for (; i < queue.count && walk_may_go_on(walk); ++i) {
        QueuedCaller& caller = queue.callers[i];
        if (caller.ref.status != ReadStatus::READ) continue;
        if (moves(caller)) {
            // Output let the lock go (it cannot here, but were it so): the
            // turns from here on lock as they go.
            if (walk.users.window_lock() != WindowLock::HELD) break;
            caller.outcome = walk.users.write_level(caller.ref, caller.decision.final_level);
            if (caller.outcome != WriteBack::WRITTEN) continue;
        }
        if (caller.decision.moves != 0) {
            caller.fields.put_into(queue.turn);
            walk.user = queue.turn;
            report_moves(walk, caller.decision.moves);
        }
    }
    return i;
}

// The window's moves reach the journal, in one write, before the first of
// their levels is written; then each queued caller takes its turn (those
// whose levels were written ahead whatever else happened since: their
// moves are made). False when the walk ended before the last of them:
// their moves are not written, and the journal says so.
bool act_on_window(Walk& walk, WindowQueue& queue) {
    std::size_t i = 0;
    if (write_journal(*walk.journal)) {
        const std::size_t ahead = write_window_levels(walk, queue);
        for (; i < queue.count && (i < ahead || walk_may_go_on(walk)); ++i) {
            const QueuedCaller& caller = queue.callers[i];
            walk.ahead = i < ahead;
            walk.written = walk.ahead && moves(caller) ? &caller.outcome : nullptr;
            walk.ref = caller.ref;
            if (caller.ref.status != ReadStatus::READ) {
                take_unread_turn(walk, caller.ref.number(), unread_outcome(caller.ref.status));
                continue;
            }
            caller.fields.put_into(queue.turn);
            walk.user = queue.turn;
            take_turn(walk, caller.decision);
        }
        walk.ahead = false;
        walk.written = nullptr;
    }
    const bool all = i == queue.count;
    for (; i < queue.count; ++i) {
        const Decision& decision = queue.callers[i].decision;
        if (decision.final_level != decision.level_read) journal_left_alone(*walk.journal, queue.callers[i].ref.number());
    }
    queue.count = 0;
    return all;
}

// ADJUST: a caller of the window the walk is in, queued with its decision;
// its move is listed for the window's journal write.
void queue_caller(Walk& walk, WindowQueue& queue, const RecordRef& ref, const Decision& decision) {
    QueuedCaller& queued = queue.callers[queue.count++];
    queued.fields.keep(walk.user);
    queued.decision = decision;
    queued.ref = ref;
    if (decision.final_level != decision.level_read)
        journal_move(*walk.journal, {ref.number(), decision.level_read, decision.final_level, unpadded_name(walk.user)});
}

// A caller whose record could not be read (users_file.h): its turn, or in
// ADJUST mode its place in the window's queue.
void unread_caller(Walk& walk, WindowQueue* queue, const RecordRef& ref) {
    if (queue == nullptr) {
        take_unread_turn(walk, ref.number(), unread_outcome(ref.status));
        return;
    }
    QueuedCaller& queued = queue->callers[queue->count++];
    queued.decision = Decision{};
    queued.ref = ref;
}

// Every caller to the end of the file, or until the walk may not go on;
// true when it got through all of them. In ADJUST mode (queue) a window's
// callers are acted on before the walk reads on into the next.
bool walk_all(Walk& walk, WindowQueue* queue, const RuleIndex& rule_index) {
    RecordRef ref;
    bool complete = false;
    while (walk_may_go_on(walk)) {
        if (queue != nullptr && queue->count > 0 && walk.users.next_leaves_window()) {
            act_on_window(walk, *queue);
            continue;
        }
        if (!walk.users.next(walk.user, ref)) {
            complete = !walk.users.failed();
            break;
        }
        if (ref.status != ReadStatus::READ) {
            unread_caller(walk, queue, ref);
            continue;
        }
        const Decision decision = apply_rules_to_user(walk.config, rule_index, walk.user);
        if (queue == nullptr) {
            take_turn(walk, decision);
            continue;
        }
        queue_caller(walk, *queue, ref, decision);
    }
    if (queue != nullptr && queue->count > 0 && !act_on_window(walk, *queue)) complete = false;
    return complete;
}

}  // namespace

WalkOutcome walk_callers(RunFiles& files, const RunConfig& config, Console& console) {
    WalkOutcome outcome;
    UsersFile& users = files.users;
    UserView user;
    Walk walk{config, files.mode, user, users, files.report, console, outcome.totals, nullptr, {}, 0, {}};
    std::unique_ptr<WindowQueue> queue;
    if (files.mode == RunMode::ADJUST) {
        queue = std::make_unique<WindowQueue>();
        walk.journal = &files.journal;
    }
    walk.plain_log = is_plain_log(console);
    // A wait for a record lock may take seconds: the screen shows how far
    // the walk got and whom it waits for, and follows a resize meanwhile.
    // A record read again once its lock is gone has no name yet.
    follow_lock_waits(users, console, [&user](const LockWait& wait) {
        return wait.reading ? unread_record_text(wait.record) : std::string(user.name());
    });
    outcome.totals.stopped = !walk_all(walk, queue.get(), make_rule_index(config));
    stop_following_lock_waits(console);
    outcome.levels_written = walk.levels_written;
    outcome.notes = std::move(walk.notes);
    return outcome;
}

std::string summary_line(const WalkTotals& totals) {
    return (totals.stopped ? "Stopped after " : "Done: ") + std::to_string(totals.callers) + " callers, " +
           std::to_string(totals.moves_down) + " moves down, " + std::to_string(totals.moves_up) + " moves up, " +
           std::to_string(totals.left_alone) + " left alone";
}

}  // namespace tally

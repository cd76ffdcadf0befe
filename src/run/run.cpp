#include "run/run.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/ratio_config.h"
#include "config/path_lookup.h"
#include "console/console.h"
#include "console/cp437.h"
#include "os/file.h"
#include "run/check.h"
#include "run/run_files.h"
#include "run/undo.h"
#include "run/walk.h"

namespace tally {

namespace {

// A file the run cannot use: the error window names it as stored, and the
// line after it says why.
int cannot_open(Console& console, std::string_view name, std::string_view why) {
    // A reason that begins with the name (the system's "PATH: text") gives
    // it once.
    if (!name.empty() && why.size() > name.size() + 2 && why.substr(0, name.size()) == name &&
        why.substr(name.size(), 2) == ": ")
        why.remove_prefix(name.size() + 2);
    show_open_error(console, name, why);
    return kExitFailure;
}

int refused(Console& console, const Refusal& refusal) {
    return cannot_open(console, refusal.name, refusal.why);
}

// What a run came to, for the lines after its screen.
struct Outcome {
    int status = kExitOk;
    bool walked = false;  // the walk (or the undo) began: a summary follows
    std::string summary;
};

// A report that failed says so, and what it lacks: the walk stopped there,
// and the moves whose lines were lost are in the users file all the same.
std::string report_failure_note(const RunFiles& files, const WalkTotals& totals) {
    const Report& report = files.report;
    std::string note = report.failure() + "; the walk stopped after " + std::to_string(totals.callers) +
                       (totals.callers == 1 ? " caller" : " callers");
    // Every move of the walk has its line, whether the report still took it or not.
    const std::uint64_t moves = totals.moves_down + totals.moves_up;
    const std::uint64_t missing = moves > report.lines_on_disk() ? moves - report.lines_on_disk() : 0;
    if (files.mode == RunMode::ADJUST && missing > 0) {
        note += ", and " + std::to_string(missing) + (missing == 1 ? " move" : " moves") +
                " written to the users file " + (missing == 1 ? "is" : "are") + " missing from the report";
    } else if (missing > 0) {
        note += ", and the report lacks its last " + std::to_string(missing) + (missing == 1 ? " line" : " lines");
    }
    return note;
}

// The closing steps after a walk: the report, the journal's end line, the
// users file, the screen; then every failure and note, in that order.
int close_run(RunFiles& files, const WalkOutcome& walked, Console& console) {
    if (files.report_on) files.report.close();
    // The end line counts what the journal lists: a move queued and not
    // acted on when the walk stopped is left alone as much as one a node
    // kept locked.
    if (files.mode == RunMode::ADJUST) close_journal(files.journal, walked.levels_written, files.journal.left_alone());
    files.users.close();
    tear_down_screen(console);

    int status = kExitOk;
    auto failed = [&](const std::string& note) {
        console_note(console, note);
        status = kExitFailure;
    };
    if (!files.users.failure().empty()) failed(files.users.failure());
    if (!files.report.failure().empty()) failed(report_failure_note(files, walked.totals));
    if (!files.journal.failure().empty()) failed(files.journal.failure() + "; nothing more was written");
    // The walk went on without its log (a full disk): the log is lost.
    if (!output_error(console).empty()) failed("standard output: " + output_error(console));
    for (const std::string& note : walked.notes) console_note(console, note);
    return with_stop_signal(status);
}

// /UNDO, once the users file is open: the journal's moves put back. The
// journal may be none of the run's own files, the report (where there is
// one) among them.
Outcome undo_run(RunFiles& files, const RunConfig& config, const DriveRoots& roots, Console& console) {
    std::vector<ProtectedFile> protected_files = files.protected_files;
    if (!config.report_path.empty()) {
        const Found report = find_report_file(config.report_path, roots);
        if (report.found) protected_files.push_back({os::inspect_path(report.path).id, "the report"});
    }
    const UndoOutcome undone = undo_last_adjust(files.users, files.users_real, protected_files, console);
    // A failure during the undo has been named by it; only one at the
    // close is left to name here.
    const bool named = files.users.failed();
    files.users.close();
    Outcome outcome{undone.status, undone.walked, undo_summary_line(undone)};
    if (!named && !files.users.failure().empty()) {
        console_note(console, files.users.failure());
        if (outcome.status == kExitOk) outcome.status = kExitFailure;
    }
    return outcome;
}

// Everything after the configuration has been read: the files, then the
// walk or the undo, then the closing steps.
Outcome run_with_config(const RunRequest& request, RunConfig& config, DriveRoots& roots, Console& console) {
    RunFiles files;
    files.config_path = request.config_path;
    files.mode = request.mode;
    files.lock_wait_budget_ms = request.lock_wait_budget_ms;
    Refusal refusal;
    if (!open_board_files(files, config, roots, refusal)) return {refused(console, refusal), false, {}};
    if (request.undo) return undo_run(files, config, roots, console);
    if (!open_run_output(files, config, roots, refusal)) return {refused(console, refusal), false, {}};

    // Both files named as the system resolved them, whatever folder the
    // run was started in or a --drive named.
    set_up_screen(console, make_screen_texts(request.mode == RunMode::ADJUST, files.users_real, files.report_on,
                                             files.report.path()));
    WalkOutcome walked = walk_callers(files, config, console);
    // The walk's notes name callers, whose names are board text; the rest
    // of them is ASCII.
    for (std::string& note : walked.notes) note = board_text(note);
    // The lookup's notes (names that differ only in case) come first.
    walked.notes.insert(walked.notes.begin(), files.notes.begin(), files.notes.end());
    Outcome outcome;
    outcome.walked = true;
    outcome.status = close_run(files, walked, console);
    outcome.summary = summary_line(walked.totals);
    return outcome;
}

// "Configuration: 2 notes; see standard error", before the summary.
std::string configuration_line(std::size_t notes) {
    return "Configuration: " + std::to_string(notes) + (notes == 1 ? " note" : " notes") + "; see standard error";
}

}  // namespace

int run_tally(const RunRequest& request, Console& console) {
    DriveRoots roots;
    std::string why;
    for (const std::string& mapping : request.drive_mappings) {
        if (add_drive_root(roots, mapping, why)) continue;
        console_note(console, "tallyman: " + why);
        return kExitUsage;
    }
    RunConfig config;
    ConfigNotes notes;
    if (!load_config(request.config_path, config, notes, why)) return cannot_open(console, request.config_path, why);
    if (request.check) {
        int status = kExitOk;
        Refusal refusal;
        if (check_configuration(request, config, notes, roots, console, refusal, status)) return status;
        status = refused(console, refusal);
        for (const ConfigNote& note : notes) console_note(console, format_config_note(request.config_path, note));
        return status;
    }
    // However the run ends from here on, its configuration's notes come
    // last: after the screen is gone and after the run's own notes.
    const Outcome outcome = run_with_config(request, config, roots, console);
    // A note quotes the configuration's own bytes; its path is the system's.
    for (const ConfigNote& note : notes)
        console_note(console, format_config_note(request.config_path, {note.line, board_text(note.text)}));
    if (!outcome.walked) return outcome.status;
    // A job under cron sees no standard error: the log says there are
    // notes, and the status says when one changed a value the sysop wrote.
    // A failure or a stop signal says more, and wins. An undo judges
    // nobody: the rules' values do not reach it.
    if (!notes.empty()) console_summary(console, configuration_line(notes.size()));
    console_summary(console, outcome.summary);
    if (outcome.status == kExitOk && !request.undo && changes_a_value(notes)) return kExitConfigNotes;
    return outcome.status;
}

}  // namespace tally

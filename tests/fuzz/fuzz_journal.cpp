// A journal from the input, read and checked as /UNDO reads it, and put
// back in-process over a small users file beside it.
//
// Input:
//   byte 0   bits 0-3: the users file's records (0 to 15); bit 4: 1 to
//            399 bytes after them that are no record; bits 6-7: the
//            console (plain, plain UTF-8, terminal, terminal in colour)
//   then     the journal, byte for byte, except that "@U" stands for the
//            users file's path (links resolved), so that the journal can
//            be this users file's own
//
// Record k of the users file is "CALLER k" at level 10 + k, its other
// bytes a pattern: a move line "k 40 <10 + k> CALLER k" is one /UNDO puts
// back.
//
// What must hold: the undo ends with 0 or 1 and shows nothing but glyphs;
// a journal check_journal refuses is refused whole, with its line number,
// and nothing is written; otherwise the users file keeps its length and
// changes only in the level byte (offset 107) of a whole record that a
// move line of the journal names, from that line's new level back to its
// old one; the journal changes only by a mark appended at its end, after
// which it is still a journal check_journal takes, and undone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "fuzz_support.h"
#include "os/file.h"
#include "report/report_file.h"
#include "run/run.h"
#include "run/undo.h"
#include "users/journal.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace {

using namespace tally;

constexpr std::size_t kLevelOffset = 107;

const std::string& users_path() {
    static const std::string path = [] {
        std::string resolved;
        const std::string folder = fuzz::scratch_folder();
        if (!os::resolve_path(folder, resolved)) resolved = folder;
        return resolved + "/USERS";
    }();
    return path;
}

std::string users_bytes(std::size_t records, std::size_t extra) {
    std::string bytes;
    for (std::size_t k = 0; k < records; ++k) {
        std::string record(kRecordSize, '\0');
        for (std::size_t i = 0; i < kRecordSize; ++i) record[i] = static_cast<char>((k * 31 + i * 7 + 1) & 0xFF);
        std::string name = "CALLER " + std::to_string(k);
        name.resize(kNameSize, ' ');
        record.replace(0, kNameSize, name);
        record[kLevelOffset] = static_cast<char>(10 + k);
        bytes += record;
    }
    bytes.append(extra, 'Z');
    return bytes;
}

// A whole number at the front of text, as far as 64 bits hold it.
bool leading_number(std::string_view& text, std::uint64_t& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
        if (value > (~std::uint64_t{0} - digit) / 10) return false;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0) return false;
    text.remove_prefix(digits);
    return true;
}

// Every (record, from, to) the lines of the journal could stand for: a
// line that begins with three numbers separated by blanks.
std::multimap<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> listed_moves(std::string_view journal) {
    std::multimap<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> moves;
    while (!journal.empty()) {
        const std::size_t end = journal.find('\n');
        std::string_view line = journal.substr(0, end);
        journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
        std::uint64_t record = 0, old_level = 0, new_level = 0;
        if (!leading_number(line, record) || line.empty() || line.front() != ' ') continue;
        line.remove_prefix(1);
        if (!leading_number(line, old_level) || line.empty() || line.front() != ' ') continue;
        line.remove_prefix(1);
        if (!leading_number(line, new_level)) continue;
        moves.emplace(record, std::make_pair(old_level, new_level));
    }
    return moves;
}

std::string journal_from(std::string_view input) {
    std::string journal;
    for (std::size_t at = 0; at < input.size();) {
        if (input.substr(at, 2) == "@U") {
            journal += journal_escape(users_path());
            at += 2;
        } else {
            journal += input[at++];
        }
    }
    return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t shape = fuzz::take_byte(input);
    const std::size_t records = shape & 0x0Fu;
    const std::size_t extra = (shape & 0x10u) != 0 ? 1 + records * 37 % 399 : 0;
    const auto kind = static_cast<fuzz::ConsoleKind>(shape >> 6);
    const std::string before = users_bytes(records, extra);
    const std::string journal = journal_from(input);
    const std::string journal_path = journal_path_for(users_path());
    fuzz::write_file(users_path(), before);
    fuzz::write_file(journal_path, journal);

    // What the check alone says, through an open of its own.
    bool taken = false;
    std::string check_why;
    {
        JournalFile file;
        FUZZ_CHECK(open_journal_to_undo(file, journal_path, check_why), check_why);
        taken = check_journal(file, check_why);
        if (!taken)
            FUZZ_CHECK(check_why.rfind("line ", 0) == 0, "a refusal without its line: " + fuzz::printable(check_why));
        if (taken) FUZZ_CHECK(file.body_start() <= file.body_end() && file.body_end() <= file.size(), "the body's bounds");
    }

    UsersFile users;
    std::string why;
    UsersOptions options;
    options.for_writing = true;
    options.lock_timeout_ms = 0;
    FUZZ_CHECK(users.open(users_path(), options, why), why);
    std::string out, err;
    Console console = fuzz::make_string_console(kind, out, err);
    const std::vector<ProtectedFile> protected_files = {{users.id(), "the users file"}};
    const UndoOutcome outcome = undo_last_adjust(users, users_path(), protected_files, console);
    users.close();

    FUZZ_CHECK(outcome.status == kExitOk || outcome.status == kExitFailure, std::to_string(outcome.status));
    // The screen as the console shows it; the messages are lines of text.
    const bool utf8 = kind == fuzz::ConsoleKind::PLAIN_UTF8 || kind == fuzz::ConsoleKind::TERMINAL_COLOUR_UTF8;
    std::string unsafe;
    FUZZ_CHECK(fuzz::is_safe_console_output(kind, out, unsafe), unsafe + ": " + fuzz::printable(out));
    FUZZ_CHECK(fuzz::is_safe_console_output(utf8 ? fuzz::ConsoleKind::PLAIN_UTF8 : fuzz::ConsoleKind::PLAIN, err,
                                            unsafe),
               unsafe + ": " + fuzz::printable(err));
    if (!taken) {
        FUZZ_CHECK(!outcome.walked, "a journal the check refuses was undone: " + check_why);
        FUZZ_CHECK(outcome.status == kExitFailure, "refused with status 0");
        FUZZ_CHECK(err.find(check_why) != std::string::npos,
                   "the refusal does not say why: " + fuzz::printable(err) + " / " + check_why);
    }

    std::string after;
    FUZZ_CHECK(fuzz::read_file(users_path(), after), "the users file is gone");
    FUZZ_CHECK(after.size() == before.size(), "the users file changed its length");
    const auto moves = listed_moves(journal);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        const std::uint64_t record = i / kRecordSize;
        FUZZ_CHECK(outcome.walked, "a byte written by an undo that was refused");
        FUZZ_CHECK(i % kRecordSize == kLevelOffset && record < records,
                   "byte " + std::to_string(i) + " written, not a level byte of a whole record");
        bool listed = false;
        const auto range = moves.equal_range(record);
        for (auto it = range.first; it != range.second; ++it) {
            listed = listed || (it->second.first == static_cast<unsigned char>(after[i]) &&
                                it->second.second == static_cast<unsigned char>(before[i]));
        }
        FUZZ_CHECK(listed, "record " + std::to_string(record) + " set to " +
                               std::to_string(static_cast<unsigned char>(after[i])) + " by no move line");
    }

    std::string marked;
    FUZZ_CHECK(fuzz::read_file(journal_path, marked), "the journal is gone");
    FUZZ_CHECK(marked.compare(0, journal.size(), journal) == 0 && marked.size() >= journal.size(),
               "the journal was changed, not only appended to");
    if (marked.size() > journal.size()) {
        FUZZ_CHECK(outcome.walked && !outcome.stopped, "a journal marked by an undo that did not go through it");
        JournalFile file;
        FUZZ_CHECK(open_journal_to_undo(file, journal_path, why), why);
        FUZZ_CHECK(check_journal(file, why), "the mark made it no journal: " + why + "\n" + fuzz::printable(marked));
        FUZZ_CHECK(!file.undone().empty(), "marked, and not undone");
    } else if (outcome.walked && outcome.status == kExitOk) {
        FUZZ_CHECK(false, "an undo that went through the journal did not mark it");
    }
    if (std::getenv("TALLY_FUZZ_SHOW") != nullptr)
        std::fprintf(stderr, "status %d\nout:\n%s\nerr:\n%s\n", outcome.status, out.c_str(), err.c_str());
    return 0;
}

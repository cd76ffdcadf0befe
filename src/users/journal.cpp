#include "users/journal.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os/fast_bytes.h"
#include "users/user_record.h"

namespace tally {

namespace {

constexpr std::size_t kReadPiece = std::size_t{64} * 1024;

constexpr std::string_view kUsers = "users ";
constexpr std::string_view kStarted = "started ";
constexpr std::string_view kConfig = "config ";
constexpr std::string_view kLeftAlone = "left alone ";
// How a left alone line begins, as it is read: the blank is checked with the number.
constexpr std::string_view kLeftAloneWord = kLeftAlone.substr(0, kLeftAlone.size() - 1);
constexpr std::string_view kEnd = "end ";
constexpr std::string_view kUndone = "undone ";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

}  // namespace

std::string journal_path_for(const std::string& users_path) {
    // The extension of the last name only: a dot in a folder's name is no
    // extension.
    const std::size_t slash = users_path.find_last_of("/\\");
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = users_path.rfind('.');
    // "/a.b/USERS" becomes "/a.b/USERS.TLJ", and "/a/USERS.DAT" becomes "/a/USERS.TLJ". A dot that
    // opens the name is not taken for an extension either: ".users" gives ".users.TLJ".
    const std::size_t stem_end = dot != std::string::npos && dot > name_start ? dot : users_path.size();
    return users_path.substr(0, stem_end) + ".TLJ";
}

namespace {

// Text as the journal writes it (see journal_escape), at at, which has
// room for four bytes for each of text's; returns where it ends.
char* put_escaped(char* at, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Eight bytes at a time while none is written escaped, and the last
    // eight (again) as one word; the rest byte by byte.
    const std::size_t size = text.size();
    std::size_t plain = 0;
    while (size - plain >= 8 && !fast_bytes::needs_journal_escape(fast_bytes::word_at(text.data() + plain))) {
        std::memcpy(at + plain, text.data() + plain, 8);
        plain += 8;
    }
    if (plain < size && size - plain < 8 && size >= 8 &&
        !fast_bytes::needs_journal_escape(fast_bytes::word_at(text.data() + size - 8))) {
        std::memcpy(at + size - 8, text.data() + size - 8, 8);
        return at + size;
    }
    at += plain;
    for (char c : text.substr(plain)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            *at++ = '\\';
            *at++ = 'x';
            *at++ = kHex[byte >> 4];
            *at++ = kHex[byte & 0xF];
        } else {
            *at++ = c;
        }
    }
    return at;
}

// Appends text as the journal writes it.
void append_escaped(std::string& out, std::string_view text) {
    const std::size_t before = out.size();
    out.resize(before + 4 * text.size());
    char* end = put_escaped(out.data() + before, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

std::string journal_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

bool journal_unescape(std::string_view text, std::string& out) {
    out.clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Four characters must be left, the backslash and three more, before the next ones are
        // looked at. On false, out holds only what was decoded so far.
        if (text.size() - i < 4 || text[i + 1] != 'x') return false;
        const int high = hex(text[i + 2]), low = hex(text[i + 3]);
        if (high < 0 || low < 0) return false;
        // For \x1B this is 1 * 16 + 11 = 27.
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return true;
}

JournalPaths journal_paths_for(const std::string& users_path) {
    JournalPaths paths;
    paths.journal = journal_path_for(users_path);
    // The others are the journal's name with another last letter.
    paths.previous = paths.journal;
    paths.previous.back() = '1';
    paths.fresh = paths.journal;
    paths.fresh.back() = 'N';
    paths.lock = paths.journal;
    paths.lock.back() = 'K';
    return paths;
}

namespace {

// Whether anything (a link to nothing included) has the name path.
bool name_taken(const std::string& path) {
    return os::is_symbolic_link(path) || os::inspect_path(path).kind != os::PathKind::MISSING;
}

void append_header(std::string& out, const JournalHeader& header) {
    out += kJournalFormat;
    out += '\n';
    out += kUsers;
    append_number(out, header.users_size);
    out += ' ';
    out += journal_escape(header.users_path);
    out += '\n';
    out += kStarted;
    out += header.started;
    out += '\n';
    out += kConfig;
    out += journal_escape(header.config_path);
    out += '\n';
}

}  // namespace

bool create_journal(Journal& journal, const JournalPaths& paths, const JournalHeader& header, std::string& why) {
    journal = Journal{};
    journal.path_ = paths.journal;
    journal.fresh_ = paths.fresh;
    // A fresh journal is only ever made under the board's lock, so one
    // found there was left by a run killed before it installed its own.
    if (name_taken(paths.fresh) && !os::remove_file(paths.fresh)) {
        why = paths.fresh + " is left from an earlier run and cannot be removed: " + os::last_error_text();
        return false;
    }
    if (!journal.file_.create_exclusive(paths.fresh)) {
        why = os::last_error_text();
        return false;
    }
    append_header(journal.pending_, header);
    // The header on the disk is the proof that the journal's folder has
    // room for it, before anything of the last run is moved.
    if (!journal.file_.write_all(journal.pending_.data(), journal.pending_.size())) {
        why = os::last_error_text();
        abandon_journal(journal);
        return false;
    }
    journal.pending_.clear();
    return true;
}

bool install_journal(Journal& journal, const JournalPaths& paths, std::string& why) {
    const bool kept = name_taken(paths.journal);
    // The journal there is the previous run's: kept, one generation.
    if (kept && !os::rename_path(paths.journal, paths.previous)) {
        why = "cannot keep it as " + paths.previous + ": " + os::last_error_text();
        return false;
    }
    if (!os::rename_path(paths.fresh, paths.journal)) {
        why = "cannot put " + paths.fresh + " in its place: " + os::last_error_text();
        // The last run's journal goes back to its name, so that it can
        // still be undone.
        if (kept) (void)os::rename_path(paths.previous, paths.journal);
        return false;
    }
    journal.installed_ = true;
    return true;
}

void abandon_journal(Journal& journal) {
    if (!journal.file_.is_open() || journal.installed_) return;
    const os::FileId id = journal.file_.id();
    journal.file_.close();
    // Only the file this run created: never a name put there since.
    if (!os::is_symbolic_link(journal.fresh_) && os::inspect_path(journal.fresh_).id == id)
        (void)os::remove_file(journal.fresh_);
}

void journal_move(Journal& journal, const JournalMove& move) {
    // The line is made in a buffer of its own and appended once: a move
    // of ADJUST's is a journal line each, and appending it piece by piece
    // cost some 250 instructions a move in the string's checks alone.
    // Room for the longest: a record number, two levels, the name's bytes
    // each as \xHH, three blanks and the line end.
    char line[24 + 2 * 4 + 4 * kNameSize + 8];
    char* at = line;
    at = std::to_chars(at, at + 24, move.record).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 4, move.old_level).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 4, move.new_level).ptr;
    *at++ = ' ';
    // A move's name is a record's, at most its field (unpadded_name).
    at = put_escaped(at, move.name.substr(0, kNameSize));
    *at++ = '\n';
    journal.pending_.append(line, static_cast<std::size_t>(at - line));
}

void journal_left_alone(Journal& journal, std::uint64_t record) {
    ++journal.left_alone_;
    journal.pending_ += kLeftAlone;
    append_number(journal.pending_, record);
    journal.pending_ += '\n';
}

bool write_journal(Journal& journal) {
    if (journal.failed_) return false;
    if (journal.pending_.empty()) return true;
    const bool written = journal.file_.write_all(journal.pending_.data(), journal.pending_.size());
    journal.pending_.clear();
    if (!written) {
        journal.failed_ = true;
        journal.failure_ = journal.path_ + ": " + os::last_error_text();
    }
    return written;
}

bool close_journal(Journal& journal, std::uint64_t moves_written, std::uint64_t left_alone) {
    if (!journal.file_.is_open()) return !journal.failed_;
    if (!journal.failed_) {
        std::string& out = journal.pending_;
        out += kEnd;
        append_number(out, moves_written);
        out += " moves written, ";
        append_number(out, left_alone);
        out += " left alone\n";
        write_journal(journal);
    }
    if (!journal.file_.close() && !journal.failed_) {
        journal.failed_ = true;
        journal.failure_ = journal.path_ + ": " + os::last_error_text();
    }
    return !journal.failed_;
}

namespace {

// A whole number as the journal writes it: digits only, without a sign or
// a leading zero, and no more than 64 bits hold; taken off the front of
// text.
bool take_count(std::string_view& text, std::uint64_t& value) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || (digits > 1 && text.front() == '0')) return false;
    const auto result = std::from_chars(text.data(), text.data() + digits, value);
    if (result.ec != std::errc() || result.ptr != text.data() + digits) return false;
    text.remove_prefix(digits);
    return true;
}

// word, taken off the front of text.
bool take_text(std::string_view& text, std::string_view word) {
    if (!starts_with(text, word)) return false;
    text.remove_prefix(word.size());
    return true;
}

bool take_level(std::string_view& text, std::uint8_t& level) {
    std::uint64_t value = 0;
    if (!take_count(text, value) || value > 255) return false;
    level = static_cast<std::uint8_t>(value);
    return true;
}

std::string record_past(std::uint64_t record, std::uint64_t records) {
    return "record " + std::to_string(record) + " is past the " + std::to_string(records) +
           " records the users file had at the run";
}

// A move line, against the records the users file had at the run, its
// name unescaped into name (which move.name then shows). Empty when it is
// one; otherwise what is wrong with it.
std::string parse_move(std::string_view line, std::uint64_t records, JournalMove& move, std::string& name) {
    if (!take_count(line, move.record) || !take_text(line, " ")) return "a move's record number is not a number";
    if (move.record >= records) return record_past(move.record, records);
    if (!take_level(line, move.old_level) || !take_text(line, " "))
        return "a move's old level is not a level from 0 to 255";
    if (!take_level(line, move.new_level) || !take_text(line, " "))
        return "a move's new level is not a level from 0 to 255";
    if (move.old_level == move.new_level) return "a move to the level it came from";
    if (!journal_unescape(line, name)) return "a caller's name is not written as the journal writes names";
    if (name.size() > kNameSize) return "a caller's name is longer than its 25 bytes";
    move.name = name;
    return {};
}

// The text after "left alone".
std::string parse_left_alone(std::string_view text, std::uint64_t records, std::uint64_t& record) {
    if (!take_text(text, " ") || !take_count(text, record) || !text.empty())
        return "a left alone line does not end in a record number";
    if (record >= records) return record_past(record, records);
    return {};
}

bool is_move_line(std::string_view line) {
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

// "end 1234 moves written, 5 left alone"
bool is_end_line(std::string_view line) {
    std::uint64_t count = 0;
    return take_text(line, kEnd) && take_count(line, count) && take_text(line, " moves written, ") &&
           take_count(line, count) && line == " left alone";
}

// "undone 2026-12-22T09:12:44Z 1229 restored, 5 left alone", and after a
// journal whose last line was cut short ", line 9 cut short". time and
// cut_line (0: none) say what it holds.
bool parse_undone(std::string_view line, std::string& time, std::uint64_t& cut_line) {
    std::uint64_t count = 0;
    if (!take_text(line, kUndone)) return false;
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return false;
    time = std::string(line.substr(0, blank));
    line.remove_prefix(blank);
    if (!take_text(line, " ") || !take_count(line, count) || !take_text(line, " restored, ") ||
        !take_count(line, count) || !take_text(line, " left alone"))
        return false;
    cut_line = 0;
    if (line.empty()) return true;
    return take_text(line, ", line ") && take_count(line, cut_line) && line == " cut short";
}

std::string line_text(std::uint64_t number, std::string_view what) {
    return "line " + std::to_string(number) + ": " + std::string(what);
}

constexpr std::string_view kNoJournal = "no journal of this program";

std::string too_long() {
    return "longer than " + std::to_string(kMaxJournalLine) + " bytes";
}

}  // namespace

// check_journal's way through the lines, one at a time, in file order
// (a friend of JournalFile, so not in the unnamed namespace).
struct JournalLineCheck {
    explicit JournalLineCheck(JournalFile& checked) : journal(checked) {}

    JournalFile& journal;
    std::uint64_t records = 0;  // the users file's at the run
    std::uint64_t number = 0;   // the line's, from 1
    std::uint64_t offset = 0;   // where it starts
    // A body line that is no journal line is refused, unless the undone
    // line right after it says that it is the line a killed run cut short.
    std::string bad;
    std::uint64_t bad_number = 0;
    std::uint64_t bad_offset = 0;
    std::string why;

    bool fail(std::uint64_t line, std::string_view what) {
        why = line_text(line, what);
        return false;
    }

    // The body ends where the first line that is no move or left alone
    // line begins.
    void end_body(std::uint64_t at, std::uint64_t line) {
        if (journal.body_end_ != 0) return;
        journal.body_end_ = at;
        journal.body_end_line_ = line;
    }

    bool header_line(std::string_view line) {
        std::string_view rest = line;
        switch (number) {
        case 1:
            if (line != kJournalFormat)
                return fail(1, "not \"" + std::string(kJournalFormat) + "\": " + std::string(kNoJournal));
            return true;
        case 2:
            if (!take_text(rest, kUsers) || !take_count(rest, journal.header_.users_size) || !take_text(rest, " ") ||
                !journal_unescape(rest, journal.header_.users_path) || journal.header_.users_path.empty())
                return fail(2, "not the users file's size and path");
            records = journal.header_.users_size / kRecordSize;
            return true;
        case 3:
            if (!take_text(rest, kStarted) || rest.empty()) return fail(3, "not the time the run started");
            journal.header_.started = std::string(rest);
            return true;
        default:
            if (!take_text(rest, kConfig) || !journal_unescape(rest, journal.header_.config_path) ||
                journal.header_.config_path.empty())
                return fail(4, "not the ratio configuration's path");
            journal.body_start_ = offset + line.size() + 1;
            return true;
        }
    }

    // What is wrong with a body line (empty when nothing is).
    std::string body_line(std::string_view line) {
        if (is_move_line(line)) {
            JournalMove move;
            std::string name;
            std::string wrong = parse_move(line, records, move, name);
            if (wrong.empty()) ++journal.moves_;
            return wrong;
        }
        if (starts_with(line, kLeftAloneWord)) {
            std::uint64_t record = 0;
            return parse_left_alone(line.substr(kLeftAloneWord.size()), records, record);
        }
        if (starts_with(line, kEnd)) {
            if (!is_end_line(line)) return "not \"end N moves written, N left alone\"";
            journal.ended_ = true;
            end_body(offset, number);
            return {};
        }
        return "no journal line";
    }

    bool take(std::string_view line) {
        ++number;
        if (line.size() > kMaxJournalLine) return fail(number, too_long());
        if (number <= 4) return header_line(line);
        if (!journal.undone_.empty()) return fail(number, "a line after the undone line");
        if (starts_with(line, kUndone)) {
            std::uint64_t cut_line = 0;
            if (!parse_undone(line, journal.undone_, cut_line) || journal.undone_.empty())
                return fail(number, "not \"undone TIME N restored, N left alone\"");
            if (cut_line != 0 && cut_line + 1 != number)
                return fail(number, "the line it says was cut short is not the one before it");
            if (!bad.empty() && cut_line == 0) return fail(bad_number, bad);
            if (bad.empty()) end_body(offset, number);
            else end_body(bad_offset, bad_number);
            bad.clear();
            return true;
        }
        if (!bad.empty()) return fail(bad_number, bad);
        if (journal.ended_) return fail(number, "a line after the end line");
        std::string wrong = body_line(line);
        if (!wrong.empty()) {
            bad = std::move(wrong);
            bad_number = number;
            bad_offset = offset;
        }
        return true;
    }

    // The bytes after the last line end: the start of a line whose write
    // was cut short (a killed run), never a move.
    bool take_cut(std::string_view tail) {
        journal.cut_ = true;
        const std::uint64_t cut_number = number + 1;
        if (number < 4) return fail(cut_number, "the journal ends inside its header");
        if (!journal.undone_.empty()) return fail(cut_number, "a line after the undone line");
        // Only an undone line starts with 'u': one whose write was cut
        // short still says the run was undone (and forgives the line before).
        if (tail.front() == kUndone.front()) {
            journal.undone_ = "its undone line was cut short";
            if (bad.empty()) end_body(offset, cut_number);
            else end_body(bad_offset, bad_number);
            bad.clear();
            return true;
        }
        if (!bad.empty()) return fail(bad_number, bad);
        if (journal.ended_) return fail(cut_number, "a line after the end line");
        end_body(offset, cut_number);
        return true;
    }

    bool finish() {
        if (number < 4) return fail(number + 1, "missing: the journal ends inside its header");
        if (!bad.empty()) return fail(bad_number, bad);
        end_body(offset, number + 1);
        return true;
    }
};

bool open_journal_to_undo(JournalFile& journal, const std::string& path, std::string& why) {
    journal = JournalFile{};
    if (journal.file_.open_regular_for_updating(path)) return true;
    const std::string system = os::last_error_text();
    if (os::is_symbolic_link(path)) {
        why = "it is a symbolic link, and a journal is never read through one";
        return false;
    }
    switch (os::inspect_path(path).kind) {
    case os::PathKind::DIRECTORY:
        why = "it is a folder";
        break;
    case os::PathKind::OTHER:
        why = "it is not a regular file";
        break;
    case os::PathKind::MISSING:
    case os::PathKind::REGULAR:
        why = system;
        break;
    }
    return false;
}

bool check_journal(JournalFile& journal, std::string& why) {
    JournalLineCheck check(journal);
    std::vector<char> piece(kReadPiece);
    std::string carry;  // the start of a line whose end is not read yet
    std::uint64_t at = 0;
    for (;;) {
        const std::ptrdiff_t n = journal.file_.read_at(piece.data(), piece.size(), at);
        if (n < 0) {
            why = os::last_error_text();
            return false;
        }
        if (n == 0) break;
        at += static_cast<std::uint64_t>(n);
        std::string_view rest(piece.data(), static_cast<std::size_t>(n));
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            bool go_on = true;
            if (carry.empty()) {
                go_on = check.take(rest.substr(0, end));
            } else {
                carry.append(rest.substr(0, end));
                go_on = check.take(carry);
            }
            if (!go_on) {
                why = check.why;
                return false;
            }
            check.offset += (carry.empty() ? end : carry.size()) + 1;
            carry.clear();
            rest.remove_prefix(end + 1);
        }
        // A line longer than the limit is refused wherever it lies: no
        // need to read on to its end.
        if (carry.size() + rest.size() > kMaxJournalLine) {
            why = line_text(check.number + 1, too_long());
            return false;
        }
        carry.append(rest);
    }
    journal.size_ = at;
    journal.whole_lines_ = check.number;
    if (!carry.empty() ? !check.take_cut(carry) : !check.finish()) {
        why = check.why;
        return false;
    }
    return true;
}

namespace {

std::string changed_since_checked(std::uint64_t number, std::string_view what) {
    return "the journal changed while it was undone: " + line_text(number, what);
}

}  // namespace

namespace {

// The body's lines as a visit from the back meets them.
struct MovesFromTheBack {
    std::uint64_t records = 0;  // the users file had at the run
    const std::function<bool(const JournalMove&)>& visit;
    // Records whose move was not written; their lines come after the move's.
    std::unordered_set<std::uint64_t> left_alone;
    std::uint64_t lines_seen = 0;  // from the back
    bool stop = false;             // the visit asked to stop
    std::string bad;               // what is wrong with the last line seen
    std::string name;              // the name of the move being visited

    bool take_line(std::string_view line) {
        ++lines_seen;
        if (is_move_line(line)) {
            JournalMove move;
            bad = parse_move(line, records, move, name);
            if (!bad.empty()) return false;
            if (left_alone.erase(move.record) > 0) return true;
            if (!visit(move)) stop = true;
            return !stop;
        }
        if (starts_with(line, kLeftAloneWord)) {
            std::uint64_t record = 0;
            bad = parse_left_alone(line.substr(kLeftAloneWord.size()), records, record);
            if (!bad.empty()) return false;
            left_alone.insert(record);
            return true;
        }
        bad = "no move and no left alone line";
        return false;
    }

    // text: a piece of the body and the lines after it that a later piece
    // began, ending with a line end; its lines are taken from the back. The
    // first line's start is kept in carry when more of the body lies before
    // the piece (first_piece false).
    void take_piece(const std::string& text, bool first_piece, std::string& carry) {
        // Every line of the body ends with its line end.
        if (text.back() != '\n') {
            bad = "no line end";
            return;
        }
        std::size_t line_end = text.size();  // text[.., line_end) ends with a line end
        while (bad.empty() && !stop) {
            const std::size_t lf = line_end >= 2 ? text.rfind('\n', line_end - 2) : std::string::npos;
            if (lf == std::string::npos) {
                if (first_piece) {
                    take_line(std::string_view(text).substr(0, line_end - 1));
                } else {
                    carry = text.substr(0, line_end);
                }
                return;
            }
            if (!take_line(std::string_view(text).substr(lf + 1, line_end - lf - 2))) return;
            line_end = lf + 1;
        }
    }
};

}  // namespace

bool visit_moves_last_first(JournalFile& journal, const std::function<bool(const JournalMove&)>& visit,
                            std::string& why) {
    std::uint64_t size = 0;
    if (!journal.file_.size(size)) {
        why = os::last_error_text();
        return false;
    }
    if (size != journal.size_) {
        why = "the journal changed since it was checked (" + std::to_string(journal.size_) + " bytes then, " +
              std::to_string(size) + " now)";
        return false;
    }
    MovesFromTheBack moves{journal.header_.users_size / kRecordSize, visit, {}, 0, false, {}, {}};
    std::vector<char> piece(kReadPiece);
    std::string text;
    std::string carry;  // the first line of the piece after, with its line end
    std::uint64_t end = journal.body_end_;
    while (end > journal.body_start_ && moves.bad.empty() && !moves.stop) {
        const std::uint64_t start = end - journal.body_start_ > kReadPiece ? end - kReadPiece : journal.body_start_;
        const auto length = static_cast<std::size_t>(end - start);
        const std::ptrdiff_t n = journal.file_.read_at(piece.data(), length, start);
        if (n != static_cast<std::ptrdiff_t>(length)) {
            why = n < 0 ? os::last_error_text() : "the journal became shorter while it was undone";
            return false;
        }
        text.assign(piece.data(), length);
        text += carry;
        carry.clear();
        moves.take_piece(text, start == journal.body_start_, carry);
        if (carry.size() > kMaxJournalLine + 1) moves.bad = too_long();
        end = start;
    }
    if (!moves.bad.empty()) {
        // The line before body_end_line is the first seen from the back.
        why = changed_since_checked(journal.body_end_line_ - moves.lines_seen, moves.bad);
        return false;
    }
    return true;
}

bool append_undone(JournalFile& journal, std::uint64_t restored, std::uint64_t left_alone, std::string& why) {
    std::uint64_t size = 0;
    if (!journal.file_.size(size)) {
        why = os::last_error_text();
        return false;
    }
    if (size != journal.size_) {
        why = "the journal changed while it was undone, and is not marked undone";
        return false;
    }
    // After a line cut short the mark is a line of its own, and says which
    // line that was: a later check knows it for no move.
    std::string line;
    if (journal.cut_) line += '\n';
    line += kUndone;
    line += os::utc_time_text();
    line += ' ';
    append_number(line, restored);
    line += " restored, ";
    append_number(line, left_alone);
    line += " left alone";
    if (journal.cut_) {
        line += ", line ";
        append_number(line, journal.whole_lines_ + 1);
        line += " cut short";
    }
    line += '\n';
    if (!journal.file_.write_all_at(line.data(), line.size(), journal.size_)) {
        why = os::last_error_text();
        return false;
    }
    journal.size_ += line.size();
    return true;
}

}  // namespace tally

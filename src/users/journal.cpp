#include "users/journal.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tally {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// A journal line is at most a record number, two levels and a name of 25
// bytes written as \xHH each; a header line holds a path. Longer is no
// journal of ours.
constexpr std::size_t kMaxLine = 8192;

constexpr std::string_view kUsers = "users ";
constexpr std::string_view kStarted = "started ";
constexpr std::string_view kConfig = "config ";
constexpr std::string_view kLeftAlone = "left alone ";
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

// A number and the blank after it, taken off the front of text.
bool take_number(std::string_view& text, std::uint64_t& value, bool blank_follows) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    if (!blank_follows) return text.empty();
    if (text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
    return true;
}

bool parse_move(std::string_view line, JournalMove& move) {
    std::uint64_t old_level = 0, new_level = 0;
    if (!take_number(line, move.record, true) || !take_number(line, old_level, true) ||
        !take_number(line, new_level, true) || old_level > 255 || new_level > 255)
        return false;
    move.old_level = static_cast<std::uint8_t>(old_level);
    move.new_level = static_cast<std::uint8_t>(new_level);
    return journal_unescape(line, move.name);
}

bool is_move_line(std::string_view line) {
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

std::string read_error(const std::string& path) {
    return path + ": " + os::last_error_text();
}

std::string not_a_journal(const std::string& path, std::string_view what) {
    return path + " is not a journal of this program (" + std::string(what) + ")";
}

// Every whole line of the file in order; a last line without its line
// end (a write cut short) is not one.
bool for_each_line(const std::string& path, const std::function<bool(std::string_view)>& visit, std::string& why) {
    os::File file;
    if (!file.open_regular_for_reading(path)) {
        why = read_error(path);
        return false;
    }
    std::vector<char> piece(kReadPiece);
    std::string carry;
    for (;;) {
        const std::ptrdiff_t n = file.read(piece.data(), piece.size());
        if (n < 0) {
            why = read_error(path);
            return false;
        }
        if (n == 0) return true;
        std::string_view rest(piece.data(), static_cast<std::size_t>(n));
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            bool go_on = true;
            if (carry.empty()) {
                go_on = visit(rest.substr(0, end));
            } else {
                carry.append(rest.substr(0, end));
                go_on = visit(carry);
                carry.clear();
            }
            if (!go_on) return true;
            rest.remove_prefix(end + 1);
        }
        carry.append(rest);
        if (carry.size() > kMaxLine) {
            why = not_a_journal(path, "a line is too long");
            return false;
        }
    }
}

}  // namespace

std::string journal_path_for(const std::string& users_path) {
    // The extension of the last name only: a dot in a folder's name is no
    // extension.
    const std::size_t slash = users_path.find_last_of("/\\");
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = users_path.rfind('.');
    const std::size_t stem_end = dot != std::string::npos && dot > name_start ? dot : users_path.size();
    return users_path.substr(0, stem_end) + ".TLJ";
}

namespace {

// The journal's name with .TL1 for .TLJ: the one kept from the run before.
std::string kept_journal_path(std::string journal_path) {
    journal_path.back() = '1';
    return journal_path;
}

}  // namespace

std::string previous_journal_path_for(const std::string& users_path) {
    return kept_journal_path(journal_path_for(users_path));
}

namespace {

// Appends text as the journal writes it (see journal_escape).
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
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
        if (text.size() - i < 4 || text[i + 1] != 'x') return false;
        const int high = hex(text[i + 2]), low = hex(text[i + 3]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return true;
}

JournalPaths journal_paths_for(const std::string& users_path) {
    JournalPaths paths;
    paths.journal = journal_path_for(users_path);
    paths.previous = kept_journal_path(paths.journal);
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
    journal.path = paths.journal;
    journal.fresh = paths.fresh;
    // A fresh journal is only ever made under the board's lock, so one
    // found there was left by a run killed before it installed its own.
    if (name_taken(paths.fresh) && !os::remove_file(paths.fresh)) {
        why = paths.fresh + " is left from an earlier run and cannot be removed: " + os::last_error_text();
        return false;
    }
    if (!journal.file.create_exclusive(paths.fresh)) {
        why = os::last_error_text();
        return false;
    }
    append_header(journal.pending, header);
    // The header on the disk is the proof that the journal's folder has
    // room for it, before anything of the last run is moved.
    if (!journal.file.write_all(journal.pending.data(), journal.pending.size())) {
        why = os::last_error_text();
        abandon_journal(journal);
        return false;
    }
    journal.pending.clear();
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
    journal.installed = true;
    return true;
}

void abandon_journal(Journal& journal) {
    if (!journal.file.is_open() || journal.installed) return;
    const os::FileId id = journal.file.id();
    journal.file.close();
    // Only the file this run created: never a name put there since.
    if (!os::is_symbolic_link(journal.fresh) && os::inspect_path(journal.fresh).id == id)
        (void)os::remove_file(journal.fresh);
}

void journal_move(Journal& journal, const MoveLine& move) {
    std::string& out = journal.pending;
    append_number(out, move.record);
    out += ' ';
    append_number(out, move.old_level);
    out += ' ';
    append_number(out, move.new_level);
    out += ' ';
    append_escaped(out, move.name);
    out += '\n';
}

void journal_left_alone(Journal& journal, std::uint64_t record) {
    ++journal.left_alone;
    journal.pending += kLeftAlone;
    append_number(journal.pending, record);
    journal.pending += '\n';
}

bool write_journal(Journal& journal) {
    if (journal.failed) return false;
    if (journal.pending.empty()) return true;
    const bool written = journal.file.write_all(journal.pending.data(), journal.pending.size());
    journal.pending.clear();
    if (!written) {
        journal.failed = true;
        journal.failure = journal.path + ": " + os::last_error_text();
    }
    return written;
}

bool close_journal(Journal& journal, std::uint64_t moves_written, std::uint64_t left_alone) {
    if (!journal.file.is_open()) return !journal.failed;
    if (!journal.failed) {
        std::string& out = journal.pending;
        out += kEnd;
        append_number(out, moves_written);
        out += " moves written, ";
        append_number(out, left_alone);
        out += " left alone\n";
        write_journal(journal);
    }
    if (!journal.file.close() && !journal.failed) {
        journal.failed = true;
        journal.failure = journal.path + ": " + os::last_error_text();
    }
    return !journal.failed;
}

bool read_journal(const std::string& path, JournalFile& journal, std::string& why) {
    journal = JournalFile{};
    std::size_t line_number = 0;
    std::string bad;
    const bool read = for_each_line(
        path,
        [&](std::string_view line) {
            ++line_number;
            std::string_view rest = line;
            switch (line_number) {
            case 1:
                if (line != kJournalFormat) bad = "its first line is not \"" + std::string(kJournalFormat) + "\"";
                break;
            case 2:
                if (!starts_with(rest, kUsers)) {
                    bad = "line 2 does not name the users file";
                    break;
                }
                rest.remove_prefix(kUsers.size());
                if (!take_number(rest, journal.header.users_size, true) ||
                    !journal_unescape(rest, journal.header.users_path))
                    bad = "line 2 does not name the users file";
                break;
            case 3:
                if (!starts_with(rest, kStarted)) bad = "line 3 is not the time the run started";
                else journal.header.started = std::string(rest.substr(kStarted.size()));
                break;
            case 4:
                if (!starts_with(rest, kConfig) || !journal_unescape(rest.substr(kConfig.size()), journal.header.config_path))
                    bad = "line 4 does not name the ratio configuration";
                break;
            default:
                if (is_move_line(line)) {
                    JournalMove move;
                    if (!parse_move(line, move)) bad = "line " + std::to_string(line_number) + " is not a move";
                    ++journal.moves;
                } else if (starts_with(line, kEnd)) {
                    journal.ended = true;
                } else if (starts_with(line, kUndone)) {
                    rest.remove_prefix(kUndone.size());
                    journal.undone = std::string(rest.substr(0, rest.find(' ')));
                } else if (!starts_with(line, kLeftAlone)) {
                    bad = "line " + std::to_string(line_number) + " is no journal line";
                }
            }
            return bad.empty();
        },
        why);
    if (!read) return false;
    if (bad.empty() && line_number < 4) bad = "it has no header";
    if (!bad.empty()) {
        why = not_a_journal(path, bad);
        return false;
    }
    return true;
}

bool visit_moves_last_first(const std::string& path, const std::function<bool(const JournalMove&)>& visit,
                            std::string& why) {
    os::File file;
    std::uint64_t size = 0;
    if (!file.open_regular_for_reading(path) || !file.size(size)) {
        why = read_error(path);
        return false;
    }
    // Records whose move was not written; their lines come after the move's.
    std::unordered_set<std::uint64_t> left_alone;
    std::vector<char> piece(kReadPiece);
    std::string carry;  // the start of a line whose end was read already (bytes in file order)
    std::uint64_t end = size;
    bool last_piece_line = true;  // the text after the file's last LF is no whole line
    bool stop = false;
    std::string bad;
    auto take_line = [&](std::string_view line) {
        if (is_move_line(line)) {
            JournalMove move;
            if (!parse_move(line, move)) {
                bad = "a move line cannot be read";
                return false;
            }
            if (left_alone.erase(move.record) > 0) return true;
            if (!visit(move)) stop = true;
            return !stop;
        }
        if (starts_with(line, kLeftAlone)) {
            std::string_view rest = line.substr(kLeftAlone.size());
            std::uint64_t record = 0;
            if (!take_number(rest, record, false)) {
                bad = "a left alone line cannot be read";
                return false;
            }
            left_alone.insert(record);
        }
        return true;
    };
    while (end > 0 && !stop && bad.empty()) {
        const std::uint64_t start = end > kReadPiece ? end - kReadPiece : 0;
        const auto length = static_cast<std::size_t>(end - start);
        const std::ptrdiff_t n = file.read_at(piece.data(), length, start);
        if (n != static_cast<std::ptrdiff_t>(length)) {
            why = n < 0 ? read_error(path) : path + " became shorter while it was read";
            return false;
        }
        // piece[0, length) then carry: split at LFs from the back.
        std::string_view text(piece.data(), length);
        std::size_t line_end = text.size();
        for (std::size_t lf = text.rfind('\n'); lf != std::string_view::npos && !stop && bad.empty();
             lf = lf == 0 ? std::string_view::npos : text.rfind('\n', lf - 1)) {
            std::string line(text.substr(lf + 1, line_end - lf - 1));
            line += carry;
            carry.clear();
            if (last_piece_line) {
                last_piece_line = false;  // cut short: never written whole
            } else if (!take_line(line)) {
                break;
            }
            line_end = lf;
        }
        carry = std::string(text.substr(0, line_end)) + carry;
        if (carry.size() > kMaxLine) {
            bad = "a line is too long";
            break;
        }
        end = start;
    }
    // The first line of the file is the header's, never a move.
    if (!bad.empty()) {
        why = not_a_journal(path, bad);
        return false;
    }
    return true;
}

bool append_undone(const std::string& path, std::uint64_t restored, std::uint64_t left_alone, std::string& why) {
    os::File file;
    if (!file.open_regular_for_appending(path)) {
        why = read_error(path);
        return false;
    }
    std::string line(kUndone);
    line += os::utc_time_text();
    line += ' ';
    append_number(line, restored);
    line += " restored, ";
    append_number(line, left_alone);
    line += " left alone\n";
    if (!file.write_all(line.data(), line.size()) || !file.close()) {
        why = read_error(path);
        return false;
    }
    return true;
}

}  // namespace tally

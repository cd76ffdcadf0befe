#include "config/line_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tally {

namespace {

// Once failed, the reader gives no more lines.
void fail(LineReader& reader, std::string why) {
    reader.failure = std::move(why);
    reader.done = true;
    reader.begin = reader.end = 0;
}

std::string system_failure(const std::string& path) {
    return path + ": " + os::last_error_text();
}

// A folder, a device or a FIFO is named for what it is, as the report is,
// rather than by the system's text for the open refused.
std::string open_failure(const std::string& path) {
    const os::PathKind kind = os::inspect_path(path).kind;
    if (kind == os::PathKind::DIRECTORY) return path + " is a folder";
    if (kind == os::PathKind::OTHER) return path + " is not a regular file";
    return system_failure(path);
}

static_assert(kMaxConfigFileBytes == std::uint64_t{1024} * 1024, "the reason names the limit");
std::string too_large(const std::string& path) {
    return path + " is larger than 1 MiB";
}

std::string too_long(const LineReader& reader) {
    return "line " + std::to_string(reader.lines + 1) + " of " + reader.path + " is longer than " +
           std::to_string(kMaxConfigLineBytes) + " bytes";
}

// A line that is complete: counted, or refused when it is too long.
bool count_line(LineReader& reader, std::string& line) {
    if (line.size() > kMaxConfigLineBytes) {
        fail(reader, too_long(reader));
        line.clear();
        return false;
    }
    ++reader.lines;
    return true;
}

// The buffered bytes up to the next line feed (or all of them): the part
// of a line the buffer holds, and whether the line ends there.
struct Piece {
    const char* start;
    std::size_t length;
    bool ends_line;
};

Piece buffered_piece(const LineReader& reader) {
    const char* start = reader.buffer.data() + reader.begin;
    const std::size_t available = reader.end - reader.begin;
    const void* found = std::memchr(start, '\n', available);
    if (found == nullptr) return {start, available, false};
    return {start, static_cast<std::size_t>(static_cast<const char*>(found) - start), true};
}

// Past the piece, and its line feed.
void pass_piece(LineReader& reader, const Piece& piece) {
    reader.begin = piece.ends_line ? reader.begin + piece.length + 1 : reader.end;
}

}  // namespace

bool open_line_reader(LineReader& reader, const std::string& path) {
    reader.path = path;
    reader.begin = 0;
    reader.end = 0;
    reader.bytes_read = 0;
    reader.bytes_skimmed = 0;
    reader.lines = 0;
    reader.done = false;
    reader.failure.clear();
    if (!reader.file.open_regular_for_reading(path)) {
        fail(reader, open_failure(path));
        return false;
    }
    // No look at the size: the bytes after the lines a reader needs are
    // never read, and however many there are they cannot stop the run.
    // The count of bytes read bounds what the needed lines may take.
    return true;
}

bool read_config_line(LineReader& reader, std::string& line) {
    line.clear();
    if (!reader.failure.empty()) return false;
    // A line may take one byte over the limit while it is built: the
    // carriage return that its line feed then drops.
    constexpr std::size_t kMaxBuilt = kMaxConfigLineBytes + 1;
    for (;;) {
        if (reader.begin == reader.end) {
            if (reader.done) break;
            std::ptrdiff_t n = reader.file.read(reader.buffer.data(), reader.buffer.size());
            if (n < 0) {
                // A half line before a failed read is not trusted either.
                fail(reader, system_failure(reader.path));
                line.clear();
                return false;
            }
            if (n == 0) {
                reader.done = true;
                break;
            }
            reader.bytes_read += static_cast<std::uint64_t>(n);
            if (reader.bytes_read > kMaxConfigFileBytes) {
                fail(reader, too_large(reader.path));
                line.clear();
                return false;
            }
            reader.begin = 0;
            reader.end = static_cast<std::size_t>(n);
        }
        const Piece piece = buffered_piece(reader);
        if (line.size() + piece.length > kMaxBuilt) {
            fail(reader, too_long(reader));
            line.clear();
            return false;
        }
        line.append(piece.start, piece.length);
        pass_piece(reader, piece);
        if (!piece.ends_line) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return count_line(reader, line);
    }
    // The end of the file: a last line without a line feed loses a
    // carriage return at its end as one before a line feed would.
    if (line.empty()) return false;
    if (line.back() == '\r') line.pop_back();
    return count_line(reader, line);
}

bool skim_config_line(LineReader& reader, std::string& line) {
    line.clear();
    if (!reader.failure.empty()) return false;
    bool any = false;
    for (;;) {
        if (reader.begin == reader.end) {
            if (reader.done || reader.bytes_skimmed >= kMaxConfigFileBytes) break;
            const std::ptrdiff_t n = reader.file.read(reader.buffer.data(), reader.buffer.size());
            // A read error there ends the look, not the file.
            if (n <= 0) {
                reader.done = true;
                break;
            }
            reader.bytes_skimmed += static_cast<std::uint64_t>(n);
            reader.begin = 0;
            reader.end = static_cast<std::size_t>(n);
        }
        const Piece piece = buffered_piece(reader);
        // One byte over the limit kept, for a carriage return to drop.
        const std::size_t room = kMaxConfigLineBytes + 1 - std::min(line.size(), kMaxConfigLineBytes + 1);
        line.append(piece.start, std::min(piece.length, room));
        any = true;
        pass_piece(reader, piece);
        if (!piece.ends_line) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line.resize(std::min(line.size(), kMaxConfigLineBytes));
        return true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.resize(std::min(line.size(), kMaxConfigLineBytes));
    return any && !line.empty();
}

}  // namespace tally

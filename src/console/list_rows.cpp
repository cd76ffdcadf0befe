#include "console/list_rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/cp437.h"

namespace tally {

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kFf = 0x0C;
constexpr std::uint8_t kCr = 0x0D;
constexpr int kTabWidth = 4;

// The bytes write_text acts on; every other byte is a glyph.
constexpr std::array<bool, 256> kActs = [] {
    std::array<bool, 256> acts{};
    for (std::uint8_t byte : {kBel, kBs, kTab, kLf, kFf, kCr}) acts[byte] = true;
    return acts;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kTops = 0x8080808080808080u;

std::uint64_t word_at(const char* eight) {
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    return word;
}

// Whether one of the word's bytes is below `limit` (at most 0x80): the
// subtraction borrows into a byte's top bit only from such a byte, or from
// a borrow that one below it started.
bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
    return ((word - kOnes * limit) & ~word & kTops) != 0;
}

// Whether one of the bytes of text is below `limit`: eight at a time, the
// last eight overlapping the ones before.
bool has_byte_below(const char* text, std::size_t size, std::uint8_t limit) {
    if (size < 8) {
        for (std::size_t at = 0; at < size; ++at) {
            if (static_cast<std::uint8_t>(text[at]) < limit) return true;
        }
        return false;
    }
    std::uint64_t below = 0;
    for (std::size_t at = 0; at < size - 8; at += 8) {
        const std::uint64_t word = word_at(text + at);
        below |= (word - kOnes * limit) & ~word;
    }
    const std::uint64_t last = word_at(text + size - 8);
    below |= (last - kOnes * limit) & ~last;
    return (below & kTops) != 0;
}

// Whether text holds a BEL, as has_byte_below does it.
bool has_bel(const char* text, std::size_t size) {
    if (size < 8) {
        for (std::size_t at = 0; at < size; ++at) {
            if (static_cast<std::uint8_t>(text[at]) == kBel) return true;
        }
        return false;
    }
    std::uint64_t zero = 0;
    for (std::size_t at = 0; at < size - 8; at += 8) {
        const std::uint64_t word = word_at(text + at) ^ (kOnes * kBel);
        zero |= (word - kOnes) & ~word;
    }
    const std::uint64_t last = word_at(text + size - 8) ^ (kOnes * kBel);
    zero |= (last - kOnes) & ~last;
    return (zero & kTops) != 0;
}

// Where the glyphs that start at text[from] end: at the first byte that
// acts, or the end. Eight bytes at a time while none is below 0x20.
std::size_t glyphs_end(const char* text, std::size_t size, std::size_t from) {
    std::size_t end = from;
    while (size - end >= 8 && !has_byte_below(word_at(text + end), 0x20)) end += 8;
    while (end < size && !kActs[static_cast<std::uint8_t>(text[end])]) ++end;
    return end;
}

// The first BEL of text, or its size.
std::size_t find_bel(const char* text, std::size_t size) {
    std::size_t at = 0;
    while (size - at >= 8 && !has_byte_below(word_at(text + at) ^ (kOnes * kBel), 1)) at += 8;
    while (at < size && static_cast<std::uint8_t>(text[at]) != kBel) ++at;
    return at;
}

// Whether every byte is printable ASCII (0x20-0x7E), eight at a time as
// has_byte_below: a byte below 0x20 borrows into its top bit, one above
// 0x7E carries into it or has it set already.
bool printable_ascii(const char* text, std::size_t size) {
    if (size < 8) {
        for (std::size_t at = 0; at < size; ++at) {
            const auto byte = static_cast<std::uint8_t>(text[at]);
            if (byte < 0x20 || byte > 0x7E) return false;
        }
        return true;
    }
    auto odd = [](std::uint64_t word) { return ((word - kOnes * 0x20) & ~word) | (word + kOnes) | word; };
    std::uint64_t bits = odd(word_at(text + size - 8));
    for (std::size_t at = 0; at < size - 8; at += 8) bits |= odd(word_at(text + at));
    return (bits & kTops) == 0;
}

bool inside(const ListRows& r, int x, int y) {
    return x >= 1 && x <= r.width && y >= 1 && y <= r.height;
}

// Row y (1 <= y <= height) in the ring.
std::size_t ring_row(const ListRows& r, int y) {
    int row = r.first_row + y - 1;
    if (row >= r.height) row -= r.height;
    return static_cast<std::size_t>(row);
}

std::uint8_t* row_bytes(ListRows& r, std::size_t ring) {
    return r.bytes.data() + ring * static_cast<std::size_t>(r.width);
}

// Glyphs at the cursor, as many as fit before the right edge; the rest is
// dropped (no wrap).
void put_run(ListRows& r, const char* run, std::size_t size) {
    if (size == 0 || !inside(r, r.cursor_x, r.cursor_y)) return;
    const auto room = static_cast<std::size_t>(r.width - r.cursor_x + 1);
    const std::size_t fits = std::min(size, room);
    const std::size_t ring = ring_row(r, r.cursor_y);
    std::memcpy(row_bytes(r, ring) + (r.cursor_x - 1), run, fits);
    r.row_written = true;
    r.cursor_x += static_cast<int>(fits);
    int& extent = r.row_extent[ring];
    if (extent < r.cursor_x - 1) extent = r.cursor_x - 1;
}

// The cursor's row as its log line: glyphs, trailing blanks (and NULs,
// shown blank) left out.
void log_row(ListRows& r, std::string& log) {
    if (r.cursor_y >= 1 && r.cursor_y <= r.height) {
        const std::size_t ring = ring_row(r, r.cursor_y);
        const std::uint8_t* row = row_bytes(r, ring);
        // Past its extent a row is blank.
        int used = std::min(r.width, r.row_extent[ring]);
        while (used > 0 && (row[used - 1] & 0xDF) == 0) --used;  // ' ' and NUL
        const auto count = static_cast<std::size_t>(used);
        // Printable ASCII, the usual row, is its own text.
        if (printable_ascii(reinterpret_cast<const char*>(row), count)) {
            log.append(reinterpret_cast<const char*>(row), count);
        } else {
            for (std::size_t x = 0; x < count; ++x) append_glyph(log, row[x], r.log_utf8);
        }
    }
    log.push_back('\n');
}

// Bytes past a row's extent are blank already.
void blank_row(ListRows& r, std::size_t ring) {
    int& extent = r.row_extent[ring];
    std::memset(row_bytes(r, ring), ' ', static_cast<std::size_t>(std::min(r.width, extent)));
    extent = 0;
}

void line_feed(ListRows& r, std::string& log) {
    if (r.logged) log_row(r, log);
    r.row_written = false;
    r.cursor_x = 1;
    if (r.cursor_y < r.height) {
        ++r.cursor_y;
    } else if (r.cursor_y == r.height) {
        r.first_row = r.first_row + 1 < r.height ? r.first_row + 1 : 0;
        blank_row(r, ring_row(r, r.height));
    }
}

void back_space(ListRows& r) {
    if (r.cursor_x <= 1) return;
    --r.cursor_x;
    if (inside(r, r.cursor_x, r.cursor_y)) row_bytes(r, ring_row(r, r.cursor_y))[r.cursor_x - 1] = ' ';
}

void clear(ListRows& r) {
    std::fill(r.bytes.begin(), r.bytes.end(), static_cast<std::uint8_t>(' '));
    std::fill(r.row_extent.begin(), r.row_extent.end(), 0);
    r.first_row = 0;
    r.cursor_x = 1;
    r.cursor_y = 1;
    r.row_written = false;
}

}  // namespace

void rows_from_window(ListRows& rows, const Window& window, bool log_utf8) {
    rows.width = window.width;
    rows.height = window.height;
    rows.bytes.resize(window.interior.size());
    for (std::size_t i = 0; i < window.interior.size(); ++i) rows.bytes[i] = window.interior[i].ch;
    rows.row_extent = window.row_extent;
    rows.first_row = window.first_row;
    rows.cursor_x = window.cursor_x;
    rows.cursor_y = window.cursor_y;
    rows.row_written = window.row_written;
    rows.logged = window.logged;
    rows.log_utf8 = log_utf8;
}

void rows_to_window(const ListRows& rows, Window& window) {
    const std::uint8_t attr = make_attribute(window.layout.text_fg, window.layout.text_bg);
    for (std::size_t i = 0; i < rows.bytes.size(); ++i) window.interior[i] = Cell{rows.bytes[i], attr};
    std::copy(rows.row_extent.begin(), rows.row_extent.end(), window.row_extent.begin());
    window.first_row = rows.first_row;
    window.cursor_x = rows.cursor_x;
    window.cursor_y = rows.cursor_y;
    window.row_written = rows.row_written;
}

void rows_write_text(ListRows& rows, std::string_view text, std::string& log) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        const auto byte = static_cast<std::uint8_t>(bytes[at]);
        if (!kActs[byte]) {
            const std::size_t end = glyphs_end(bytes, size, at);
            put_run(rows, bytes + at, end - at);
            at = end;
            continue;
        }
        switch (byte) {
            case kCr:
                rows.cursor_x = 1;
                break;
            case kLf:
                line_feed(rows, log);
                break;
            case kTab:
                put_run(rows, "    ", static_cast<std::size_t>(kTabWidth));
                break;
            case kBs:
                back_space(rows);
                break;
            case kBel:
                ++rows.beeps;
                break;
            case kFf:
                clear(rows);
                break;
            default:
                break;
        }
        ++at;
    }
}

void rows_write_glyphs(ListRows& rows, std::string_view text) {
    const char* bytes = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const std::size_t bel = find_bel(bytes, size);
        put_run(rows, bytes, bel);
        if (bel == size) break;
        ++rows.beeps;  // a BEL takes no cell
        bytes += bel + 1;
        size -= bel + 1;
    }
}

void rows_write_line(ListRows& rows, std::string_view name_field, std::string_view text, std::string& log) {
    // The walk's line: glyphs from the cursor on, on a row blank from
    // there, then glyphs and the line end. Its bytes are copied in two
    // pieces and the row leaves at once; anything else goes byte by byte.
    const std::size_t body = text.size() >= 2 ? text.size() - 2 : 0;
    if (text.size() >= 2 && text[body] == '\r' && text[body + 1] == '\n' &&
        inside(rows, rows.cursor_x, rows.cursor_y) && !has_byte_below(text.data(), body, 0x20) &&
        !has_bel(name_field.data(), name_field.size())) {
        const std::size_t ring = ring_row(rows, rows.cursor_y);
        int& extent = rows.row_extent[ring];
        const int from = rows.cursor_x - 1;
        if (extent <= from) {
            std::uint8_t* row = row_bytes(rows, ring) + from;
            const auto room = static_cast<std::size_t>(rows.width - from);
            const std::size_t name_fits = std::min(name_field.size(), room);
            std::memcpy(row, name_field.data(), name_fits);
            const std::size_t body_fits = std::min(body, room - name_fits);
            std::memcpy(row + name_fits, text.data(), body_fits);
            if (name_fits + body_fits > 0) extent = from + static_cast<int>(name_fits + body_fits);
            line_feed(rows, log);
            return;
        }
    }
    rows_write_glyphs(rows, name_field);
    rows_write_text(rows, text, log);
}

}  // namespace tally

#include "console/list_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "console/control_bytes.h"
#include "console/cp437.h"
#include "os/fast_bytes.h"

namespace tally {

namespace {

using namespace control;

// The bytes write_text acts on; every other byte is a glyph.
constexpr std::array<bool, 256> kActs = [] {
    std::array<bool, 256> acts{};
    for (std::uint8_t byte : {kBel, kBs, kTab, kLf, kFf, kCr}) acts[byte] = true;
    return acts;
}();

using fast_bytes::has_byte_below;
using fast_bytes::kOnes;
using fast_bytes::kTops;
using fast_bytes::word_at;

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

using fast_bytes::Bytes16;
using fast_bytes::load16;
using fast_bytes::store16;

// Whether every byte is printable ASCII (0x20-0x7E): sixteen at a time,
// the last sixteen overlapping the ones before; fewer as two words of
// eight, which has_byte_below's borrow and a carry into the top bit test.
bool printable_ascii(const char* text, std::size_t size) {
    if (size >= 16) {
        Bytes16 lanes = fast_bytes::printable_lanes(load16(text + size - 16));
        for (std::size_t at = 0; at + 16 < size; at += 16) lanes &= fast_bytes::printable_lanes(load16(text + at));
        return fast_bytes::every_lane(lanes);
    }
    if (size >= 8) {
        auto odd = [](std::uint64_t word) { return ((word - kOnes * 0x20) & ~word) | (word + kOnes) | word; };
        return ((odd(word_at(text)) | odd(word_at(text + size - 8))) & kTops) == 0;
    }
    for (std::size_t at = 0; at < size; ++at) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// memcpy, with the copies of 16 to 32 bytes (a name, a message) made as
// two of sixteen in place of a call.
void copy_bytes(void* to, const void* from, std::size_t size) {
    if (size >= 16 && size <= 32) {
        auto* out = static_cast<char*>(to);
        const auto* in = static_cast<const char*>(from);
        const Bytes16 head = load16(in);
        const Bytes16 tail = load16(in + size - 16);
        store16(out, head);
        store16(out + size - 16, tail);
    } else if (size > 0) {
        std::memcpy(to, from, size);  // (an empty text may have no bytes at all)
    }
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
    // The cursor stands inside the window here, so the room is positive.
    const auto room = static_cast<std::size_t>(r.width) - static_cast<std::size_t>(r.cursor_x) + 1;
    const std::size_t fits = std::min(size, room);
    const std::size_t ring = ring_row(r, r.cursor_y);
    std::memcpy(row_bytes(r, ring) + (r.cursor_x - 1), run, fits);
    r.row_written = true;
    r.cursor_x += static_cast<int>(fits);
    int& extent = r.row_extent[ring];
    if (extent < r.cursor_x - 1) extent = r.cursor_x - 1;
}

// How much of a row is text: up to its extent (past it a row is blank),
// less trailing blanks and NULs (shown blank). Eight bytes at a time: the
// last word with a byte that is not blank says where that byte is.
std::size_t text_length(const char* text, std::size_t used) {
    if (used == 0 || (static_cast<std::uint8_t>(text[used - 1]) & 0xDF) != 0) return used;  // the usual end
    constexpr std::uint64_t kNotBlank = ~(kOnes * 0x20);
    while (used >= 8) {
        const std::uint64_t word = word_at(text + used - 8) & kNotBlank;
        if (word != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // The top bit of every byte that is not zero; the highest
                // one is the last byte in the text.
                const std::uint64_t set = (((word & ~kTops) + ~kTops) | word) & kTops;
                return used - 8 + static_cast<std::size_t>(63 - std::countl_zero(set)) / 8 + 1;
            }
            break;
        }
        used -= 8;
    }
    while (used > 0 && (static_cast<std::uint8_t>(text[used - 1]) & 0xDF) == 0) --used;
    return used;
}

std::size_t text_length(const std::uint8_t* row, std::size_t used) {
    return text_length(reinterpret_cast<const char*>(row), used);
}

// Room in the log for one more line of the rows (three bytes a glyph at
// most, and the line end); returns where it goes.
char* log_room(ListRows& r) {
    const std::size_t need = r.log_used + 3 * static_cast<std::size_t>(std::max(r.width, 0)) + 1;
    if (need > r.log.size()) r.log.resize(std::max(need, 2 * r.log.size()));
    return r.log.data() + r.log_used;
}

// A row's text as its log line.
void log_text(ListRows& r, const std::uint8_t* row, std::size_t count) {
    char* out = log_room(r);
    const auto* text = reinterpret_cast<const char*>(row);
    if (printable_ascii(text, count)) {
        copy_bytes(out, text, count);  // printable ASCII, the usual row, is its own text
        out += count;
    } else {
        r.glyphs.clear();
        for (std::size_t x = 0; x < count; ++x) append_glyph(r.glyphs, row[x], r.log_utf8);
        // The row's bytes, never a C string.
        std::memcpy(out, r.glyphs.data(), r.glyphs.size());  // NOLINT(bugprone-not-null-terminated-result)
        out += r.glyphs.size();
    }
    *out++ = '\n';
    r.log_used = static_cast<std::size_t>(out - r.log.data());
}

void log_row(ListRows& r) {
    if (r.cursor_y >= 1 && r.cursor_y <= r.height) {
        const std::size_t ring = ring_row(r, r.cursor_y);
        const std::uint8_t* row = row_bytes(r, ring);
        const auto used = static_cast<std::size_t>(std::min(r.width, r.row_extent[ring]));
        log_text(r, row, text_length(row, used));
    } else {
        *log_room(r) = '\n';
        ++r.log_used;
    }
}

// Bytes past a row's extent are blank already.
void blank_row(ListRows& r, std::size_t ring) {
    int& extent = r.row_extent[ring];
    if (extent > 0 && r.width > 0) std::memset(row_bytes(r, ring), ' ', static_cast<std::size_t>(std::min(r.width, extent)));
    extent = 0;
}

// A line feed after the row has gone to the log: the cursor to the next
// row's start, the window scrolled up on its last row.
inline void next_row(ListRows& r) {
    r.row_written = false;
    r.cursor_x = 1;
    if (r.cursor_y < r.height) {
        ++r.cursor_y;
    } else if (r.cursor_y == r.height) {
        r.first_row = r.first_row + 1 < r.height ? r.first_row + 1 : 0;
        blank_row(r, ring_row(r, r.height));
    }
}

void line_feed(ListRows& r) {
    if (r.logged) log_row(r);
    next_row(r);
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

void rows_settle(ListRows& rows) {
    if (rows.unsettled == 0) return;
    // Each noted line was written at the bottom row, which a line feed then
    // moved up, bringing the top row down blank: of n lines, the last
    // height - 1 stand above the bottom row, which is blank, and the rows
    // that came down blank for them lost what they held before.
    const auto height = static_cast<std::size_t>(rows.height);
    const std::size_t lines = rows.unsettled;
    const std::size_t shown = std::min(lines, height - 1);
    // The ring row the n-th line was written at: the bottom row when the
    // first one came, moved on by one for each line.
    const std::size_t first_bottom = (static_cast<std::size_t>(rows.first_row) + height - 1) % height;
    auto ring_of = [&](std::size_t n) { return (first_bottom + n) % height; };
    for (std::size_t n = lines - shown; n <= lines; ++n) blank_row(rows, ring_of(n));
    for (std::size_t n = lines - shown; n < lines; ++n) {
        const std::size_t ring = ring_of(n);
        const std::size_t slot = n % ListRows::kLogLines;
        const ListRows::LogLine& line = rows.log_lines[slot];
        const char* text =
            rows.logged ? rows.log.data() + line.at : rows.line_slots.data() + slot * ListRows::kSlotBytes;
        if (line.count != 0) std::memcpy(row_bytes(rows, ring), text, static_cast<std::size_t>(line.count));
        rows.row_extent[ring] = line.extent;
    }
    rows.first_row = static_cast<int>((static_cast<std::size_t>(rows.first_row) + lines) % height);
    rows.row_written = false;
    rows.unsettled = 0;
}

void rows_from_window(ListRows& rows, const Window& window, bool log_utf8) {
    rows_settle(rows);  // the log's lines stay as they are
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

void rows_to_window(ListRows& rows, Window& window) {
    rows_settle(rows);
    const std::uint8_t attr = make_attribute(window.layout.text_fg, window.layout.text_bg);
    for (std::size_t i = 0; i < rows.bytes.size(); ++i) window.interior[i] = Cell{rows.bytes[i], attr};
    std::copy(rows.row_extent.begin(), rows.row_extent.end(), window.row_extent.begin());
    window.first_row = rows.first_row;
    window.cursor_x = rows.cursor_x;
    window.cursor_y = rows.cursor_y;
    window.row_written = rows.row_written;
}

void rows_write_text(ListRows& rows, std::string_view text) {
    rows_settle(rows);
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
                line_feed(rows);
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
    rows_settle(rows);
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

void rows_write_line(ListRows& rows, std::string_view name_field, std::string_view text) {
    rows_settle(rows);
    // The walk's line: glyphs and a message on a row blank from the cursor
    // on, ending with CR LF, all of it inside the row. Its two pieces are
    // copied into the row, looked at once, and the row leaves at once;
    // anything else goes byte by byte.
    const std::size_t size = text.size();
    if (size >= 2 && text[size - 2] == '\r' && text[size - 1] == '\n' &&
        inside(rows, rows.cursor_x, rows.cursor_y)) {
        const std::size_t ring = ring_row(rows, rows.cursor_y);
        int& extent = rows.row_extent[ring];
        const int from = rows.cursor_x - 1;
        const std::size_t body = size - 2;
        const std::size_t total = name_field.size() + body;
        if (extent <= from && total <= static_cast<std::size_t>(rows.width - from)) {
            // Printable ASCII holds no BEL and nothing that acts; other
            // glyphs are looked at again. (The pieces are looked at where
            // they are: read back from the row just written, they would
            // wait for the copy.)
            const bool plain = printable_ascii(name_field.data(), name_field.size()) &&
                               printable_ascii(text.data(), body);
            if (plain || (!has_bel(name_field.data(), name_field.size()) &&
                          !has_byte_below(text.data(), body, 0x20))) {
                std::uint8_t* row = row_bytes(rows, ring);
                copy_bytes(row + from, name_field.data(), name_field.size());
                copy_bytes(row + from + name_field.size(), text.data(), body);
                if (total > 0) extent = from + static_cast<int>(total);
                if (rows.logged) {
                    // The row's text ends where the message's or else the
                    // name's last glyph that is not blank stands.
                    const auto start = static_cast<std::size_t>(from);
                    std::size_t count = start + name_field.size() + text_length(text.data(), body);
                    if (count == start + name_field.size())
                        count = start + text_length(name_field.data(), name_field.size());
                    if (count == start) count = text_length(row, start);
                    if (plain && from == 0) {
                        char* out = log_room(rows);
                        const std::size_t name_part = std::min(count, name_field.size());
                        copy_bytes(out, name_field.data(), name_part);
                        copy_bytes(out + name_part, text.data(), count - name_part);
                        out[count] = '\n';
                        rows.log_used += count + 1;
                    } else {
                        log_text(rows, row, count);
                    }
                }
                next_row(rows);
                return;
            }
        }
    }
    rows_write_glyphs(rows, name_field);
    rows_write_text(rows, text);
}

std::string_view rows_log(const ListRows& rows) {
    return {rows.log.data(), rows.log_used};
}

bool rows_printable(std::string_view text) {
    return printable_ascii(text.data(), text.size());
}

LineText line_text(std::string_view text) {
    LineText line{text};
    const std::size_t size = text.size();
    if (size < 2 || text[size - 2] != '\r' || text[size - 1] != '\n') return line;
    const std::size_t body = size - 2;
    if (body != 0 && (body < 16 || body > 48 || !printable_ascii(text.data(), body))) return line;
    line.body = body;
    line.body_length = text_length(text.data(), body);
    return line;
}

char* rows_log_room(ListRows& rows) {
    return log_room(rows);
}

void rows_scroll(ListRows& rows) {
    rows.first_row = rows.first_row + 1 < rows.height ? rows.first_row + 1 : 0;
    blank_row(rows, ring_row(rows, rows.height));
}

}  // namespace tally

#include "console/cp437.h"

#include <array>

namespace tally {

namespace {

// Glyphs of 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

constexpr std::array<char16_t, 128> kHighGlyphs = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// The ASCII stand-in of a byte outside printable ASCII: box lines keep
// their shape, everything else becomes '?'.
char ascii_stand_in(std::uint8_t byte) {
    switch (byte) {
        case 0x00: return ' ';
        case 0xB3: case 0xBA: return '|';
        case 0xC4: case 0xCD: return '-';
        default: break;
    }
    if (byte >= 0xB4 && byte <= 0xDA) return '+';
    return '?';
}

}  // namespace

char32_t cp437_code_point(std::uint8_t byte) {
    if (byte < 0x20) return kLowGlyphs[byte];
    if (byte < 0x7F) return byte;
    if (byte == 0x7F) return U'\u2302';
    return kHighGlyphs[byte - 0x80u];
}

void append_glyph(std::string& out, std::uint8_t byte, bool utf8) {
    if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    if (!utf8) {
        out.push_back(ascii_stand_in(byte));
        return;
    }
    char32_t cp = cp437_code_point(byte);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_glyphs(std::string& out, std::string_view text, bool utf8) {
    for (char c : text) append_glyph(out, static_cast<std::uint8_t>(c), utf8);
}

std::string board_text(std::string_view cp437) {
    std::string text;
    text.reserve(cp437.size());
    append_glyphs(text, cp437, true);
    return text;
}

namespace {

// One character of host text: its code point and its bytes, or bytes
// that are no character (escaped).
struct HostChar {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The UTF-8 character at text[at]: shortest form only, no surrogates, up
// to U+10FFFF; anything else is one byte that is no character.
HostChar next_host_char(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length, true};
}

// C0, DEL and C1, and the marks that turn the direction of the text
// around it, which could make a line read as another.
bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void append_escaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        out += "\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
}

// Calls shown(code point, bytes) for every character to show as it is,
// and appends escapes for the rest.
template <typename Shown>
void each_host_char(std::string& out, std::string_view text, Shown shown) {
    for (std::size_t at = 0; at < text.size();) {
        const HostChar c = next_host_char(text, at);
        const std::string_view bytes = text.substr(at, c.length);
        if (!c.valid || is_control(c.code_point)) {
            append_escaped(out, bytes);
        } else {
            shown(c.code_point, bytes);
        }
        at += c.length;
    }
}

// The CP437 byte (0x80-0xFF) whose glyph is cp; '?' when none is.
char cp437_byte_of(char32_t cp) {
    for (std::size_t i = 0; i < kHighGlyphs.size(); ++i) {
        if (kHighGlyphs[i] == cp) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

void append_host_text(std::string& out, std::string_view text, bool utf8) {
    each_host_char(out, text, [&](char32_t cp, std::string_view bytes) {
        if (cp < 0x80 || utf8) {
            out.append(bytes);
        } else {
            out.push_back('?');
        }
    });
}

std::string host_text_cells(std::string_view text) {
    std::string cells;
    cells.reserve(text.size());
    each_host_char(cells, text, [&](char32_t cp, std::string_view) {
        cells.push_back(cp < 0x80 ? static_cast<char>(cp) : cp437_byte_of(cp));
    });
    return cells;
}

}  // namespace tally

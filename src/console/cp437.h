#pragma once

// CP437, the PC's character set, as the terminal and the log show it.
//
// Every byte has a visible glyph: 0x01-0x1F are the PC's pictures (smiling
// faces, card suits, arrows), 0x7F the house, 0x80-0xFF the letters, box
// pieces and symbols. The console shows bytes only through these glyphs,
// so no byte of a caller's name can reach a terminal as a control
// character. Without a UTF-8 locale frames fall back to + - | and every
// other byte outside printable ASCII becomes '?'.

#include <cstdint>
#include <string>
#include <string_view>

namespace tally {

// The Unicode code point of a CP437 byte's glyph (0x00 is shown blank).
char32_t cp437_code_point(std::uint8_t byte);

// Appends the glyph of byte: UTF-8 when utf8 is set, otherwise one
// printable ASCII character.
void append_glyph(std::string& out, std::uint8_t byte, bool utf8);

// Appends every byte of text as its glyph.
void append_glyphs(std::string& out, std::string_view text, bool utf8);

}  // namespace tally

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

// Two kinds of text reach the operator. Board text (names, and paths as
// the configurations write them) is CP437 and is shown through the glyphs
// above. Host text (the system's paths and folder names, its error texts,
// and every message line made from them) is UTF-8, as the system gives
// it (Windows' UTF-16 is turned into UTF-8 by the os layer). Host text
// is never read as CP437; a host string may still hold any bytes (a Linux
// file name), so a byte that is no UTF-8, and every control character (C0,
// DEL, C1, and the marks that turn the direction of text) is shown as
// \xNN, one per byte: nothing in it can reach a
// terminal as a control.

// Board text as host text: every byte as its glyph, in UTF-8, for a
// message that joins it to host text.
std::string board_text(std::string_view cp437);

// Appends host text for a line of the log or of standard error: as it is
// when utf8 is set (escaped as above), otherwise each character outside
// printable ASCII as '?'.
void append_host_text(std::string& out, std::string_view text, bool utf8);

// Host text as bytes for the screen's CP437 cells: each character whose
// glyph CP437 has (ASCII, and the letters, symbols and box pieces of
// 0x80-0xFF) as that byte, any other as '?', escapes as above.
std::string host_text_cells(std::string_view text);

}  // namespace tally

#pragma once

// The bytes a window's text acts on (write_text), for both ways the list
// window keeps its text: the cell model (screen.cpp) and the rows of bytes
// (list_rows.cpp), which must treat them alike.

#include <cstdint>

namespace tally::control {

inline constexpr std::uint8_t kBel = 0x07;
inline constexpr std::uint8_t kBs = 0x08;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLf = 0x0A;
inline constexpr std::uint8_t kFf = 0x0C;
inline constexpr std::uint8_t kCr = 0x0D;
inline constexpr int kTabWidth = 4;

}  // namespace tally::control

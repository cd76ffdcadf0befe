#pragma once

// What the fuzz targets share: a scratch folder for the process, files as
// bytes, consoles that write into strings, and the check that turns a
// broken expectation into a crash libFuzzer keeps.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace tally::fuzz {

// Prints what was expected and where, then aborts: libFuzzer saves the
// input as a crash.
[[noreturn]] void fail(const char* file, int line, const char* expectation, const std::string& detail);

#define FUZZ_CHECK(condition, detail)                                                  \
    do {                                                                               \
        if (!(condition)) ::tally::fuzz::fail(__FILE__, __LINE__, #condition, detail); \
    } while (false)

// A folder of this process's own below the system's temporary folder,
// made on first use and removed with its contents when the process ends
// normally. One per process, reused by every input.
const std::string& scratch_folder();

void write_file(const std::string& path, std::string_view bytes);
// The whole file; false when it cannot be read.
bool read_file(const std::string& path, std::string& bytes);
// Every regular file below folder, by its path relative to folder.
std::map<std::string, std::string> read_tree(const std::string& folder);
// Removes folder's contents (not the folder itself).
void empty_folder(const std::string& folder);

// Up to size bytes from the input, advancing it.
std::string_view take(std::string_view& input, std::size_t size);
std::uint8_t take_byte(std::string_view& input);
std::uint16_t take_u16(std::string_view& input);
std::uint32_t take_u32(std::string_view& input);

// How a console shows things; the four ways make_console offers.
enum class ConsoleKind { PLAIN, PLAIN_UTF8, TERMINAL, TERMINAL_COLOUR_UTF8 };

// A console whose screen or log goes to out and whose messages go to err,
// with no key to wait for and a clock that stands still, so that the
// output depends on the input alone.
Console make_string_console(ConsoleKind kind, std::string& out, std::string& err);

// Whether bytes are what the console may show for kind: plain printable
// ASCII and line feeds (UTF-8 text without control characters for the
// UTF-8 kinds) and, on a terminal, complete CSI sequences, CAN and BEL.
// No byte of a name or a path may reach the terminal as a control.
bool is_safe_console_output(ConsoleKind kind, std::string_view bytes, std::string& why);

// "A\x01" as "A\\x01": a readable form for messages.
std::string printable(std::string_view bytes);

}  // namespace tally::fuzz

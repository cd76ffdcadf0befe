/*
 * Backs fuzz targets with a process-wide scratch folder, whole-file reads and writes, numbers
 * decoded from the fuzz input, and consoles whose output lands in strings. The readers built on
 * take consume one view from the front, so the order of calls decides which bytes become which
 * value. Text from make_string_console is to be checked by is_safe_console_output under the same
 * ConsoleKind, because the kind decides which bytes are allowed. A scratch folder that cannot be
 * made, a file that cannot be written and a call to fail end in abort.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace tally::fuzz {

namespace {

namespace fs = std::filesystem;

// Made once; its destructor runs at a normal exit (libFuzzer's end of a
// timed run included), so no folder is left behind per input or per run.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        // Capitals and digits only, so the name stays what it is when a
        // configuration line that holds it is upper-cased.
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            const fs::path candidate =
                base / ("TALLY-FUZZ-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
            std::error_code error;
            // create_directory returns false for a name that already exists as well as for an
            // error, so a folder left by an earlier process with the same id is passed over, not
            // adopted.
            if (fs::create_directory(candidate, error)) {
                path = candidate.string();
                return;
            }
            // Without a limit, a base folder that cannot be written would keep the loop going for
            // good.
            if (attempt > 1000) {
                std::fprintf(stderr, "cannot make a scratch folder below %s\n", base.c_str());
                std::abort();
            }
        }
    }
    ~ScratchFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the process. An abort skips this destructor, so the folder then stays.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Bytes from 0x80 up pass here; whether they form text is left to take_utf8.
bool is_text_byte(unsigned char c) {
    return c >= 0x20 && c != 0x7F;
}

// One UTF-8 sequence at bytes[i]; false unless it is well formed and not
// a C1 control (U+0080..U+009F) or a surrogate.
bool take_utf8(std::string_view bytes, std::size_t& i) {
    // The caller must have i inside bytes. i moves on success alone, so after a refusal it still
    // marks the lead byte.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07u;
    } else {
        return false;
    }
    // The remainder counts the lead byte too, so a sequence with two extra bytes needs three left.
    if (bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(bytes[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (c & 0x3Fu);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused: C0 80 decodes to 0, which is below the 0x80 a two-byte sequence
    // must reach.
    if (code < kSmallest[extra] || code > 0x10FFFF) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    // Some terminals act on U+009B as they do on ESC [, so these are refused although they are
    // well formed.
    if (code >= 0x80 && code <= 0x9F) return false;
    i += extra + 1;
    return true;
}

}  // namespace

void fail(const char* file, int line, const char* expectation, const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: expected %s\n%s\n", file, line, expectation, detail.c_str());
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

const std::string& scratch_folder() {
    // Built on the first call and destroyed at exit, so the returned reference stays valid for the
    // inputs in between.
    static const ScratchFolder folder;
    return folder.path;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the file no earlier than this close. A failed open or write leaves
    // the stream failed as well, so the one test below covers the three steps.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

bool read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    // bytes keeps its old contents when the open fails.
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::map<std::string, std::string> read_tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // An error set in the loop body does not end the walk, because increment overwrites it
        // before the condition looks at it.
        if (!it->is_regular_file(error)) continue;
        std::string bytes;
        if (!read_file(it->path().string(), bytes)) continue;
        files.emplace(fs::relative(it->path(), folder, error).string(), std::move(bytes));
    }
    return files;
}

void empty_folder(const std::string& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code ignored;
        // An entry that cannot be removed is passed over, and the rest are still tried.
        fs::remove_all(entry.path(), ignored);
    }
}

std::string_view take(std::string_view& input, std::size_t size) {
    std::string_view part = input.substr(0, size);
    // Advances by what was really taken: asking for 8 with 3 bytes left yields those 3 and an
    // empty input, where removing 8 would be undefined.
    input.remove_prefix(part.size());
    return part;
}

std::uint8_t take_byte(std::string_view& input) {
    std::string_view part = take(input, 1);
    // An exhausted input reads as zeros, so a short input still decodes.
    return part.empty() ? 0 : static_cast<std::uint8_t>(part[0]);
}

std::uint16_t take_u16(std::string_view& input) {
    // The low byte is read in its own statement because the operands of | have no fixed order. The
    // bytes 34 12 give 0x1234.
    const std::uint16_t low = take_byte(input);
    return static_cast<std::uint16_t>(low | (take_byte(input) << 8));
}

std::uint32_t take_u32(std::string_view& input) {
    const std::uint32_t low = take_u16(input);
    // Widened before the shift: a 16-bit value would become a signed int, and 0x8000 or more
    // shifted by 16 does not fit one.
    return low | (std::uint32_t{take_u16(input)} << 16);
}

Console make_string_console(ConsoleKind kind, std::string& out, std::string& err) {
    ConsoleOptions options;
    options.choice.terminal = kind == ConsoleKind::TERMINAL || kind == ConsoleKind::TERMINAL_COLOUR_UTF8;
    options.choice.colour = kind == ConsoleKind::TERMINAL_COLOUR_UTF8;
    options.choice.utf8 = kind == ConsoleKind::PLAIN_UTF8 || kind == ConsoleKind::TERMINAL_COLOUR_UTF8;
    // Addresses are handed over, so both strings must outlive the console's use of them.
    options.out.text = &out;
    options.err.text = &err;
    options.key_fd = -1;
    options.real_terminal = false;
    options.clock = [] { return 0LL; };
    return make_console(options);
}

bool is_safe_console_output(ConsoleKind kind, std::string_view bytes, std::string& why) {
    const bool terminal = kind == ConsoleKind::TERMINAL || kind == ConsoleKind::TERMINAL_COLOUR_UTF8;
    const bool utf8 = kind == ConsoleKind::PLAIN_UTF8 || kind == ConsoleKind::TERMINAL_COLOUR_UTF8;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // On a terminal kind a line feed falls through to the control-byte test and is refused.
        if (c == '\n' && !terminal) {
            ++i;
        } else if (terminal && (c == 0x07 || c == 0x18)) {
            ++i;
        } else if (terminal && c == 0x1B) {
            // ESC [ parameters final-letter, nothing else.
            std::size_t j = i + 1;
            if (j >= bytes.size() || bytes[j] != '[') {
                why = "an ESC that starts no CSI sequence at byte " + std::to_string(i);
                return false;
            }
            ++j;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?')) ++j;
            // ESC [ ? 2 5 h passes, while ESC [ 2 at the end of the bytes, or with a space after
            // the 2, does not.
            if (j >= bytes.size() || !((bytes[j] >= 'A' && bytes[j] <= 'Z') || (bytes[j] >= 'a' && bytes[j] <= 'z'))) {
                why = "an unfinished CSI sequence at byte " + std::to_string(i);
                return false;
            }
            i = j + 1;
        } else if (!is_text_byte(c)) {
            why = "control byte " + std::to_string(c) + " at byte " + std::to_string(i);
            return false;
        } else if (c >= 0x80) {
            // A kind without UTF-8 refuses the byte before take_utf8 is tried; either way i still
            // names the lead byte for the message.
            if (!utf8 || !take_utf8(bytes, i)) {
                why = "no glyph: byte " + std::to_string(c) + " at byte " + std::to_string(i);
                return false;
            }
        } else {
            ++i;
        }
    }
    return true;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, as \x5C, so a backslash in the result can only begin an
        // escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace tally::fuzz

// The board configuration lookup on arbitrary file contents: line 29, and
// only line 29, becomes the users path, exactly as read; a file too short
// to hold it, or with a line too long up to it, is refused and named in
// the error window, on every kind of
// console, without a control byte of the name reaching it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/board_config.h"
#include "config_model.h"
#include "console/console.h"
#include "fuzz_support.h"

namespace {

using namespace tally;

// The plain log always; one of the others, chosen by the file's first
// byte (drawing a whole screen for every input would halve the pace).
constexpr fuzz::ConsoleKind kOtherConsoleKinds[] = {fuzz::ConsoleKind::PLAIN_UTF8, fuzz::ConsoleKind::TERMINAL,
                                                    fuzz::ConsoleKind::TERMINAL_COLOUR_UTF8};

bool is_plain_ascii(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::scratch_folder() + "/PCBOARD.DAT";
    fuzz::write_file(path, bytes);

    const std::vector<std::string> lines = fuzz::model_lines(bytes);
    const std::size_t first_long = fuzz::model_first_long_line(lines);
    const auto users_line = static_cast<std::size_t>(kUsersPathLine);
    // A line too long up to line 29 makes the file one that cannot be read.
    const bool unreadable = first_long < users_line;
    const bool has_line_29 = !unreadable && lines.size() >= users_line;
    const std::string expected_users = has_line_29 ? lines[users_line - 1] : "untouched";
    const UsersLine expected_result = unreadable    ? UsersLine::UNREADABLE
                                      : has_line_29 ? UsersLine::FOUND
                                                    : UsersLine::TOO_FEW_LINES;
    const std::size_t count = lines.size();
    const std::string expected_why =
        unreadable    ? fuzz::model_long_line_reason(first_long, path)
        : has_line_29 ? std::string("untouched")
                      : "only " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                            ", and line 29 names the users file";

    std::string users_path = "untouched";
    std::string reason = "untouched";
    const UsersLine result = read_users_line(path, users_path, reason);
    FUZZ_CHECK(result == expected_result, std::to_string(lines.size()) + " lines");
    FUZZ_CHECK(reason == expected_why, reason + " / " + expected_why);
    FUZZ_CHECK(users_path == expected_users,
               "read " + fuzz::printable(users_path) + ", expected " + fuzz::printable(expected_users));

    // The name the error window shows is whatever the ratio configuration
    // stored; the file's own first line, upper-cased, stands in for it. The
    // run shows the window with the reason the lookup gave.
    const std::string shown = lines.empty() ? std::string() : fuzz::model_upper(lines.front());
    const fuzz::ConsoleKind other = kOtherConsoleKinds[size == 0 ? 0 : data[0] % 3];
    for (fuzz::ConsoleKind kind : {fuzz::ConsoleKind::PLAIN, other}) {
        std::string out, err;
        Console console = fuzz::make_string_console(kind, out, err);
        RunConfig config;
        config.board_config_path = shown;
        config.users_path = "untouched";
        std::string refusal;
        const bool found = find_users_path(config, path, refusal);
        FUZZ_CHECK(found == has_line_29, std::to_string(lines.size()) + " lines");
        FUZZ_CHECK(config.users_path == expected_users, fuzz::printable(config.users_path));
        FUZZ_CHECK(config.board_config_path == shown, "the stored path is left as it is");
        if (found) {
            FUZZ_CHECK(refusal.empty(), "a found users path has no reason");
            continue;
        }
        FUZZ_CHECK(!refusal.empty(), "a refusal says why");
        show_open_error(console, config.board_config_path, refusal);
        std::string why;
        FUZZ_CHECK(fuzz::is_safe_console_output(kind, out, why), why + " in " + fuzz::printable(out));
        FUZZ_CHECK(fuzz::is_safe_console_output(fuzz::ConsoleKind::PLAIN_UTF8, err, why),
                   why + " in " + fuzz::printable(err));
        // Nobody can press a key here, so the message always reaches the
        // error stream as one line.
        const std::string prefix(kCannotOpen);
        FUZZ_CHECK(err.compare(0, prefix.size(), prefix) == 0 && err.back() == '\n' &&
                       err.find('\n') == err.size() - 1,
                   fuzz::printable(err));
        if (is_plain_ascii(shown)) FUZZ_CHECK(err == prefix + shown + ": " + refusal + "\n", fuzz::printable(err));
    }
    return 0;
}

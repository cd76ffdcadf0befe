// console_bench: the console alone, fed the lines of a walk, for its cost
// per caller apart from reading users and judging them.
//
//   console_bench [--terminal] [--ascii] [--pair] [N] > /dev/null
//
// N callers (1,000,000 unless given), each a 25-byte name field and one
// message (a quarter of them the bare line end of a caller no rule
// concerned, one in eight with a second message), written to standard
// output as the plain log, or with --terminal as frames for an 80x25
// terminal; --ascii without a UTF-8 locale. --pair writes each line as the
// run once did, the name with window_write_glyphs and the message with
// window_write, instead of window_write_line. Prints the nanoseconds per
// caller on standard error, best of five rounds.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace {

constexpr std::array<std::string_view, 5> kMessages = {
    "Bad Ratio (Security Adjusted)\r\n",   "Previous Good Ratio (Nothing Done)\r\n",
    "Good Ratio (Security Adjusted)\r\n",  "Previous Bad Ratio (Nothing Done)\r\n",
    "Previous Bad Ratio (Nothing Done)\r\n",
};
constexpr std::array<std::string_view, 8> kFirst = {"MARY", "JOHN", "SANDRA", "KEVIN", "NANCY", "CAROL", "MIKE", "LINDA"};
constexpr std::array<std::string_view, 8> kLast = {"SMITH", "HARRIS", "YOUNG", "THOMPSON", "ANDERSON", "LEWIS", "CLARK", "MOORE"};

struct Caller {
    std::string field;  // 25 bytes, padded with blanks as the users file stores names
    std::string_view first;
    std::string_view second;  // empty: one message
};

std::vector<Caller> make_callers(std::size_t count) {
    std::vector<Caller> callers;
    callers.reserve(count);
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (std::size_t i = 0; i < count; ++i) {
        Caller c;
        c.field = std::string(kFirst[next() % kFirst.size()]) + " " + std::string(kLast[next() % kLast.size()]);
        c.field.resize(25, ' ');
        const std::uint32_t kind = next() % 8;
        c.first = kind < 2 ? std::string_view("\r\n") : kMessages[next() % kMessages.size()];
        if (kind == 7) c.second = kMessages[next() % kMessages.size()];
        callers.push_back(std::move(c));
    }
    return callers;
}

}  // namespace

int main(int argc, char** argv) {
    bool terminal = false, ascii = false, pair = false;
    std::size_t count = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--terminal") {
            terminal = true;
        } else if (arg == "--ascii") {
            ascii = true;
        } else if (arg == "--pair") {
            pair = true;
        } else {
            count = static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10));
        }
    }
    // A walk's caller was read from the users file just before: a pool
    // small enough for the cache stands for them.
    constexpr std::size_t kPool = 4096;  // a power of two: the loop picks one with a mask
    const std::vector<Caller> callers = make_callers(kPool);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        tally::ConsoleOptions options;
        options.choice.terminal = terminal;
        options.choice.colour = terminal;
        options.choice.utf8 = !ascii;
        options.out.fd = 1;
        tally::Console console = tally::make_console(options);
        tally::set_up_screen(console, tally::make_screen_texts(false, "/bbs/USERS", true, "/bbs/TALLY.RPT"));
        const bool plain = tally::is_plain_log(console);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < count; ++n) {
            const Caller& c = callers[n & (kPool - 1)];
            if (pair) {
                tally::window_write_glyphs(console, c.field);
                tally::window_write(console, c.first);
                if (!c.second.empty()) {
                    if (plain) tally::window_write_glyphs(console, c.field);
                    tally::window_write(console, c.second);
                }
            } else {
                tally::window_write_line(console, c.field, c.first);
                if (!c.second.empty()) tally::window_write_line(console, plain ? c.field : std::string_view(), c.second);
            }
        }
        tally::tear_down_screen(console);
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(count));
    }
    std::fprintf(stderr, "%s%s%s: %.1f ns per caller\n", terminal ? "terminal" : "plain", ascii ? " ascii" : "",
                 pair ? " pair" : "", best);
    return 0;
}

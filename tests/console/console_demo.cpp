// A small stand-in for a run, driving the console of a real process: the
// end-to-end tests start it in a terminal (tmux) and through pipes.
//
//   console_demo lines N [hold]    set up, N caller lines, [wait for a key], tear down
//   console_demo error NAME [REASON [WAIT_MS]]
//                                  the error window for NAME, exit status 1;
//                                  its key wait at most WAIT_MS
//   console_demo spin poll|ignore
//                                  caller lines until a stop signal; "poll" ends
//                                  the run in order at the first, "ignore" goes on
//   console_demo note TEXT         a note on standard error
//   console_demo log N             N caller lines, tear-down, then a note

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "console/console.h"
#include "console_fixture.h"
#include "os/signals.h"
#include "os/terminal.h"

namespace {

// A name that tries to take over the terminal: clear it, paint it red, set
// the window title.
constexpr const char* kHostileName = "\x1b[2J\x1b[31mEVIL\x1b]0;pwned";

void caller_line(tally::Console& console, long number) {
    char name[32];
    if (number == 3) {
        std::snprintf(name, sizeof name, "%s", kHostileName);
    } else {
        std::snprintf(name, sizeof name, "CALLER %06ld", number);
    }
    tally::window_print(console, "%25.25s", name);
    tally::window_write(console, number % 2 == 0 ? " Bad Ratio (Security Adjusted)\r\n" : "\r\n");
}

tally::ScreenTexts texts() {
    return tally::make_screen_texts(false, "/bbs/PCB/USERS", true, "/bbs/RATIO.RPT");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_demo lines N [hold] | error NAME [REASON [WAIT_MS]] | spin poll|ignore | note TEXT | log N\n");
        return 2;
    }
    tally::os::install_stop_signals();
    std::string_view mode = argv[1];
    const int key_wait_ms = mode == "error" && argc > 4 ? std::atoi(argv[4]) : tally::kKeyWaitMs;
    tally::Console console = tally::make_process_console(key_wait_ms);

    if (mode == "lines") {
        long count = std::atol(argv[2]);
        tally::set_up_screen(console, texts());
        for (long i = 1; i <= count; ++i) caller_line(console, i);
        if (argc > 3 && std::string_view(argv[3]) == "hold") {
            tally::flush_screen(console);
            // A resize interrupts the wait: show the new size, wait again;
            // so does Ctrl-Z, once the process is continued.
            bool first = true;
            for (;;) {
                const tally::os::KeyWait wait = tally::os::wait_for_key(0, first, tally::kKeyWaitMs);
                first = false;
                if (wait == tally::os::KeyWait::INTERRUPTED) {
                    tally::flush_screen(console);
                } else if (wait == tally::os::KeyWait::SUSPENDED) {
                    tally::console_suspend(console);
                } else {
                    break;
                }
            }
        }
        tally::tear_down_screen(console);
        return tally::os::stop_signal() != 0 ? 128 + tally::os::stop_signal() : 0;
    }
    if (mode == "error") {
        tally::show_open_error(console, argv[2], argc > 3 ? argv[3] : "no reason");
        return 1;
    }
    if (mode == "spin") {
        bool poll = std::string_view(argv[2]) == "poll";
        tally::set_up_screen(console, texts());
        for (long i = 1;; ++i) {
            caller_line(console, i);
            if (poll && tally::os::stop_signal() != 0) break;
            // The pace of a walk, so that the stand-in does not take a
            // whole processor from the tests beside it; nothing waits on it.
            if (i % 64 == 0) ::usleep(1000);
        }
        tally::tear_down_screen(console);
        return 128 + tally::os::stop_signal();
    }
    if (mode == "note") {
        tally::console_note(console, argv[2]);
        return 0;
    }
    if (mode == "log") {
        // Lines, then a note: the note must stay out of the log.
        tally::set_up_screen(console, texts());
        for (long i = 1; i <= std::atol(argv[2]); ++i) caller_line(console, i);
        tally::tear_down_screen(console);
        tally::console_note(console, "Run complete");
        return 0;
    }
    return 2;
}

// The one decision about the terminal: windows or a plain log, colour,
// and UTF-8 glyphs, from the process's surroundings.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console.h"

namespace tally {
namespace {

// "dumb", an empty name and null for an unset one each rule the terminal out although stdout is
// one. The rows with tty false show the other half: "xterm" does not help when the output goes
// elsewhere.
TEST(ChooseConsole, TerminalOnlyWhenStdoutIsOneAndTermIsUsable) {
    struct Case {
        bool tty;
        const char* term;
        bool terminal;
    };
    const Case cases[] = {
        {true, "xterm-256color", true}, {true, "linux", true},  {true, "tmux-256color", true},
        {true, "screen", true},         {true, "dumb", false},  {true, "", false},
        {true, nullptr, false},         {false, "xterm", false}, {false, "dumb", false},
        {false, nullptr, false},
    };
    for (const Case& c : cases) {
        ConsoleEnvironment environment;
        environment.stdout_is_terminal = c.tty;
        environment.term = c.term;
        EXPECT_EQ(choose_console(environment).terminal, c.terminal)
            << c.tty << " " << (c.term != nullptr ? c.term : "(unset)");
    }
}

// The terminals known to keep the shell's screen aside (mode 1049), by
// the first part of the name; any other one gets a blank screen at the end.
TEST(ChooseConsole, TheAlternateScreenOnTheTerminalsKnownToHaveOne) {
    struct Case {
        bool tty;
        const char* term;
        bool alternate;
    };
    // The first part of a name ends at "-" or "." and must match whole: "xterm-kitty" and
    // "screen.xterm-256color" qualify, while "xtermish" only begins with a known name and "sterm"
    // only begins with "st". A plain prefix test would let both through. The last two rows pair
    // known names with redirected output.
    const Case cases[] = {
        {true, "xterm", true},          {true, "xterm-256color", true},      {true, "tmux-256color", true},
        {true, "screen", true},         {true, "screen.xterm-256color", true}, {true, "rxvt-unicode-256color", true},
        {true, "st-256color", true},    {true, "alacritty", true},           {true, "xterm-kitty", true},
        {true, "linux", false},         {true, "vt100", false},              {true, "vt220", false},
        {true, "ansi", false},          {true, "xtermish", false},           {true, "sterm", false},
        {true, "dumb", false},          {false, "xterm-256color", false},    {false, "tmux", false},
    };
    for (const Case& c : cases) {
        ConsoleEnvironment environment;
        environment.stdout_is_terminal = c.tty;
        environment.term = c.term;
        EXPECT_EQ(choose_console(environment).alternate_screen, c.alternate) << c.tty << " " << c.term;
    }
}

TEST(ChooseConsole, NoColorDropsColourOnATerminalOnly) {
    struct Case {
        bool tty;
        const char* no_color;
        bool colour;
    };
    // The value is not read as a switch: "0" drops colour just like "1", while the empty string
    // counts as unset. Without a terminal there is no colour to drop.
    const Case cases[] = {
        {true, nullptr, true}, {true, "", true}, {true, "1", false}, {true, "0", false},
        {false, nullptr, false}, {false, "1", false},
    };
    for (const Case& c : cases) {
        ConsoleEnvironment environment;
        environment.stdout_is_terminal = c.tty;
        // The name stays usable in every row, so a missing colour comes from the tty flag or the
        // variable and not from the terminal type.
        environment.term = "xterm";
        environment.no_color = c.no_color;
        EXPECT_EQ(choose_console(environment).colour, c.colour)
            << c.tty << " " << (c.no_color != nullptr ? c.no_color : "(unset)");
    }
}

// The one rule for the locale: the first set, non-empty one of LC_ALL,
// LC_CTYPE and LANG decides. A terminal gets UTF-8 only from a locale that
// names it (a dumb one too, though it gets a log); a log also under C,
// POSIX or none at all, and keeps the ASCII stand-ins only under a locale
// named for another character set.
TEST(ChooseConsole, TheFirstSetLocaleVariableDecidesUtf8) {
    using enum LocaleText;
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        LocaleText kind;
        bool terminal_utf8;
        bool log_utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, DEFAULT, false, true},
        {"", "", "", DEFAULT, false, true},  // env -i's cron: nothing set
        {nullptr, nullptr, "en_US.UTF-8", UTF8, true, true},
        {nullptr, nullptr, "de_DE.utf8", UTF8, true, true},
        {nullptr, nullptr, "C.UTF-8", UTF8, true, true},
        {nullptr, nullptr, "C", DEFAULT, false, true},
        {nullptr, nullptr, "POSIX", DEFAULT, false, true},
        {nullptr, nullptr, "en_US.ISO-8859-1", OTHER, false, false},  // named, installed or not
        {nullptr, nullptr, "de_DE", OTHER, false, false},
        {nullptr, nullptr, "c", OTHER, false, false},
        {nullptr, nullptr, "C.ISO-8859-1", OTHER, false, false},
        {nullptr, "en_US.UTF-8", "C", UTF8, true, true},
        {nullptr, "C", "en_US.UTF-8", DEFAULT, false, true},
        {nullptr, "C", "en_US.ISO-8859-1", DEFAULT, false, true},
        {nullptr, "en_US.ISO-8859-1", "C.UTF-8", OTHER, false, false},
        {"C", "en_US.UTF-8", "en_US.UTF-8", DEFAULT, false, true},
        {"POSIX", "en_US.ISO-8859-1", nullptr, DEFAULT, false, true},
        {"en_GB.Utf-8", "C", "C", UTF8, true, true},
        {"", "", "en_US.UTF-8", UTF8, true, true},  // empty counts as unset
        {"", "C", "en_US.UTF-8", DEFAULT, false, true},
        {nullptr, nullptr, "UTF-8", UTF8, true, true},
        {nullptr, nullptr, "en_US.UTF", OTHER, false, false},
    };
    for (const Case& c : cases) {
        const std::string trace = std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") +
                                  " " + (c.lang ? c.lang : "-");
        EXPECT_EQ(locale_text(c.lc_all, c.lc_ctype, c.lang), c.kind) << trace;
        for (bool tty : {true, false}) {
            for (const char* term : {"xterm", "dumb"}) {
                ConsoleEnvironment environment;
                environment.stdout_is_terminal = tty;
                environment.stderr_is_terminal = !tty;
                environment.term = term;
                environment.lc_all = c.lc_all;
                environment.lc_ctype = c.lc_ctype;
                environment.lang = c.lang;
                const ConsoleChoice choice = choose_console(environment);
                // A dumb terminal gets a log, but is a terminal still.
                EXPECT_EQ(choice.utf8, tty ? c.terminal_utf8 : c.log_utf8) << trace << " " << tty << " " << term;
                EXPECT_EQ(choice.err_utf8, tty ? c.log_utf8 : c.terminal_utf8) << trace << " " << tty;
            }
        }
    }
}

// Output that shows UTF-8 whatever the locale (a Windows console, written
// in UTF-16) gets UTF-8 glyphs under every locale, on a terminal or not.
TEST(ChooseConsole, OutputThatTakesUtf8GetsItWhateverTheLocale) {
    for (const char* locale : {static_cast<const char*>(nullptr), "C", "POSIX", "en_US.ISO-8859-1", "en_US.UTF-8"}) {
        for (bool tty : {true, false}) {
            ConsoleEnvironment environment;
            environment.stdout_is_terminal = tty;
            environment.stdout_takes_utf8 = true;
            environment.stderr_is_terminal = tty;
            environment.stderr_takes_utf8 = true;
            environment.term = "xterm";
            environment.lc_all = locale;
            EXPECT_TRUE(choose_console(environment).utf8) << (locale != nullptr ? locale : "(unset)") << " " << tty;
            EXPECT_TRUE(choose_console(environment).err_utf8) << (locale != nullptr ? locale : "(unset)") << " " << tty;
        }
    }
}

TEST(ChooseConsole, EveryCombinationOfTtyTermAndNoColor) {
    const char* terms[] = {nullptr, "", "dumb", "xterm"};
    const char* no_colors[] = {nullptr, "", "1"};
    for (bool tty : {false, true}) {
        for (const char* term : terms) {
            for (const char* no_color : no_colors) {
                ConsoleEnvironment environment;
                environment.stdout_is_terminal = tty;
                environment.term = term;
                environment.no_color = no_color;
                environment.lang = "en_US.UTF-8";
                ConsoleChoice choice = choose_console(environment);
                bool usable_term = term != nullptr && std::string_view(term) == "xterm";
                bool no_colour = no_color != nullptr && no_color[0] != '\0';
                EXPECT_EQ(choice, (ConsoleChoice{tty && usable_term, tty && usable_term && !no_colour, true,
                                                 tty && usable_term, true}));
            }
        }
    }
}

}  // namespace
}  // namespace tally

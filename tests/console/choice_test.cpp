// The one decision about the terminal: windows or a plain log, colour,
// and UTF-8 glyphs, from the process's surroundings.

#include <gtest/gtest.h>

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

TEST(ChooseConsole, TheFirstSetLocaleVariableDecidesUtf8) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    };
    // The order is lc_all, lc_ctype, lang, and the first non-empty one settles it even when its
    // answer is no: with "C" in lc_all, the two UTF-8 locales behind it change nothing. Case and
    // hyphen may vary, as in "Utf-8" and "utf8", but "en_US.UTF" is not enough.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "de_DE.utf8", true},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, "en_US.UTF-8", "C", true},
        {nullptr, "C", "en_US.UTF-8", false},
        {"C", "en_US.UTF-8", "en_US.UTF-8", false},
        {"en_GB.Utf-8", "C", "C", true},
        {"", "", "en_US.UTF-8", true},   // empty counts as unset
        {"", "C", "en_US.UTF-8", false},
        {nullptr, nullptr, "UTF-8", true},
        {nullptr, nullptr, "en_US.UTF", false},
    };
    for (const Case& c : cases) {
        // The answer must be the same for both: a redirected log follows the locale just as the
        // windows do.
        for (bool tty : {true, false}) {
            ConsoleEnvironment environment;
            environment.stdout_is_terminal = tty;
            environment.term = "xterm";
            environment.lc_all = c.lc_all;
            environment.lc_ctype = c.lc_ctype;
            environment.lang = c.lang;
            EXPECT_EQ(choose_console(environment).utf8, c.utf8)
                << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                << (c.lang ? c.lang : "-");
        }
    }
}

// Output that shows UTF-8 whatever the locale (a Windows console, written
// in UTF-16) gets UTF-8 glyphs under every locale, on a terminal or not.
TEST(ChooseConsole, OutputThatTakesUtf8GetsItWhateverTheLocale) {
    // The cast gives the braced list a single element type; a bare nullptr has a type of its own,
    // and the list's type could then not be deduced.
    for (const char* locale : {static_cast<const char*>(nullptr), "C", "POSIX", "en_US.ISO-8859-1", "en_US.UTF-8"}) {
        for (bool tty : {true, false}) {
            ConsoleEnvironment environment;
            environment.stdout_is_terminal = tty;
            environment.stdout_takes_utf8 = true;
            environment.term = "xterm";
            environment.lc_all = locale;
            EXPECT_TRUE(choose_console(environment).utf8) << (locale != nullptr ? locale : "(unset)") << " " << tty;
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
                // Null is tested first because a string_view must not be built from it. Comparing
                // with "xterm" is enough only while that is the one usable name in terms; adding
                // another there means widening this too.
                bool usable_term = term != nullptr && std::string_view(term) == "xterm";
                bool no_colour = no_color != nullptr && no_color[0] != '\0';
                // The fields are terminal, colour, utf8 and alternate screen, in that order. The
                // last equals the first only because "xterm" is known to have an alternate screen;
                // "linux" would be a terminal without one. The outer parentheses keep the macro
                // from splitting the braces at their commas.
                EXPECT_EQ(choice, (ConsoleChoice{tty && usable_term, tty && usable_term && !no_colour, true,
                                                 tty && usable_term}));
            }
        }
    }
}

}  // namespace
}  // namespace tally

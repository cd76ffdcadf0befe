// The list window's rows of bytes against its cells: every write goes to
// two consoles, one as a run writes (lines into rows of bytes, cells made
// from them when needed) and one with cells_only, every byte through the
// window model's cells. Their log, their terminal bytes and their window
// must be the same, byte for byte, after every write.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console_fixture.h"
#include "os/fast_bytes.h"

namespace tally {
namespace {

// The kinds of write a Step can stand for. A new kind needs a case in Pair::run and in described,
// and a decision in expect_same whether the window may be compared right after it.
enum class How { TEXT, GLYPHS, LINE, PRINTABLE, FLUSH, RESIZE, PRINT, WAIT, WAIT_OVER, OPEN_ERROR };

// One write, handed to both consoles. The helpers below fill it by position, so the order of the
// fields matters: how, name, text, ms, columns, rows. A field put in the middle would silently
// shift what they pass.
struct Step {
    How how = How::TEXT;
    std::string name;  // LINE, PRINTABLE: the name field
    std::string text;  // TEXT, GLYPHS, LINE, PRINTABLE
    long long ms = 0;  // the clock moves on by this much first
    int columns = 80, rows = 25;  // RESIZE
};

Step text(std::string bytes, long long ms = 0) {
    return {How::TEXT, {}, std::move(bytes), ms};
}
Step glyphs(std::string bytes) {
    return {How::GLYPHS, {}, std::move(bytes)};
}
Step line(std::string name, std::string bytes, long long ms = 0) {
    return {How::LINE, std::move(name), std::move(bytes), ms};
}
// window_write_printable_line, with the text looked at first (line_text).
Step printable(std::string name, std::string bytes, long long ms = 0) {
    return {How::PRINTABLE, std::move(name), std::move(bytes), ms};
}
Step flush() {
    return {How::FLUSH, {}, {}, 0};
}
// The size comes after ms in Step, so ms is passed on even when it is 0. Leaving it out would put
// the columns into the clock's field.
Step resize(int columns, int rows, long long ms = 0) {
    return {How::RESIZE, {}, {}, ms, columns, rows};
}
// window_print of the text as a "%s".
Step print(std::string bytes) {
    return {How::PRINT, {}, std::move(bytes)};
}
// show_waiting for the name (the waiting line is drawn at once).
Step waiting(std::string name) {
    return {How::WAIT, std::move(name), {}};
}
Step waiting_over() {
    return {How::WAIT_OVER, {}, {}};
}
// show_open_error, which tears the screen down: a case's last step.
Step open_error(std::string name) {
    return {How::OPEN_ERROR, std::move(name), {}};
}

// One way to run a case: what the two consoles write to and in which character set. Tests that
// make sense only on a terminal skip the modes whose terminal is false.
struct Mode {
    bool terminal;
    bool utf8;
    const char* name;
};
constexpr Mode kModes[] = {
    {false, true, "log in UTF-8"},
    {false, false, "log in ASCII"},
    {true, true, "terminal in UTF-8"},
    {true, false, "terminal in ASCII"},
};

const ScreenTexts kTexts = make_screen_texts(false, "/bbs/USERS", true, "/bbs/TALLY.RPT");

// One console with everything it writes to. The strings are on the heap because make_console is
// given their plain addresses, which must hold even if a Side is moved. The console is declared
// last, so it is destroyed first, while its strings and its terminal still exist.
struct Side {
    std::unique_ptr<std::string> out = std::make_unique<std::string>();
    std::unique_ptr<std::string> err = std::make_unique<std::string>();
    std::shared_ptr<test::ResizableTerminal> terminal = std::make_shared<test::ResizableTerminal>();
    Console console;
};

// The two consoles, on one clock.
struct Pair {
    // Shared with the clock function of both consoles, so one change here moves the time for both.
    // It starts at 1000 ms and moves only by a step's ms, which makes the frames and the log's
    // timing repeatable.
    std::shared_ptr<long long> now = std::make_shared<long long>(1000);
    Side rows;
    Side cells;
    bool terminal = false;

    // Both consoles get the same options but for cells_only, and the same set-up of the screen.
    // Whatever set_up_screen writes is already in the outputs when the first step is compared.
    explicit Pair(const Mode& mode) : terminal(mode.terminal) {
        for (Side* side : {&rows, &cells}) {
            ConsoleOptions options;
            options.choice = ConsoleChoice{mode.terminal, mode.terminal, mode.utf8, false};
            options.out.text = side->out.get();
            options.err.text = side->err.get();
            std::shared_ptr<long long> clock = now;
            // The function holds its own copy of the shared pointer. Naming the member now in the
            // capture would not compile, and capturing this would tie the clock to the Pair's
            // address.
            options.clock = [clock] { return *clock; };
            // The one difference between the two: the second console sends every byte through the
            // cells and so serves as the reference for the first.
            options.cells_only = side == &cells;
            options.terminal_resized = test::resizes_of(side->terminal);
            side->console = make_console(options);
            set_up_screen(side->console, kTexts);
        }
    }

    // Does one step on both consoles. The clock moves once, before the loop, so both write at the
    // same time; moving it inside the loop would put the second console ahead and make outputs
    // that depend on time differ.
    void run(const Step& step) {
        *now += step.ms;
        for (Side* side : {&rows, &cells}) {
            Console& c = side->console;
            switch (step.how) {
                case How::TEXT: window_write(c, step.text); break;
                case How::GLYPHS: window_write_glyphs(c, step.text); break;
                case How::LINE: window_write_line(c, step.name, step.text); break;
                case How::PRINTABLE: {
                    // The cells do what it promises: the line, for a name of
                    // printable ASCII alone.
                    bool shown = true;
                    // Bytes from 0x80 up fail this test whether char is signed or not: as signed
                    // values they are below 0x20, as unsigned ones above 0x7E. An empty name
                    // passes, so its line is written.
                    for (char ch : step.name) shown = shown && ch >= 0x20 && ch <= 0x7E;
                    if (side == &cells) {
                        if (shown) window_write_line(c, step.name, step.text);
                    } else {
                        // For a name that is refused, such as one with a NUL in it, the cells'
                        // console writes nothing. The call must then return false and leave no
                        // trace either, which the comparison after the step checks.
                        EXPECT_EQ(window_write_printable_line(c, step.name, line_text(step.text)), shown);
                    }
                    break;
                }
                case How::FLUSH: flush_screen(c); break;
                // Each console has a terminal object of its own, so each learns of the new size by
                // itself and one cannot use up the other's resize.
                case How::RESIZE: test::console_resized(c, *side->terminal, step.columns, step.rows); break;
                // The text is passed as a C string and so ends at its first NUL, on both consoles
                // alike. It goes through "%s" so that a percent sign in it is not read as a
                // format.
                case How::PRINT: window_print(c, "%s", step.text.c_str()); break;
                case How::WAIT: show_waiting(c, step.name); break;
                case How::WAIT_OVER: clear_waiting(c); break;
                case How::OPEN_ERROR: show_open_error(c, step.name, "No such file or directory"); break;
            }
        }
    }
};

// Bytes as C escapes, for the failure messages.
std::string shown(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        // Without the cast a byte such as 0x82 would be negative where char is signed, and would
        // be printed as ffffff82 instead of 82.
        const auto byte = static_cast<unsigned char>(ch);
        // The backslash is escaped too, as \x5c, so that a backslash in the output cannot be taken
        // for the start of an escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out.push_back(ch);
        } else {
            // An escape takes four characters and the closing NUL, so eight bytes are enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

// A step as the call it makes, for the trace of a failure. The step's ms is not shown, so a
// failure that hangs on the clock has to be looked up in the case itself.
std::string described(const Step& step) {
    switch (step.how) {
        case How::TEXT: return "window_write \"" + shown(step.text) + "\"";
        case How::GLYPHS: return "window_write_glyphs \"" + shown(step.text) + "\"";
        case How::LINE: return "window_write_line \"" + shown(step.name) + "\", \"" + shown(step.text) + "\"";
        case How::PRINTABLE:
            return "window_write_printable_line \"" + shown(step.name) + "\", \"" + shown(step.text) + "\"";
        case How::FLUSH: return "flush_screen";
        case How::RESIZE: return "console_resized " + std::to_string(step.columns) + "x" + std::to_string(step.rows);
        case How::PRINT: return "window_print \"" + shown(step.text) + "\"";
        case How::WAIT: return "show_waiting \"" + shown(step.name) + "\"";
        case How::WAIT_OVER: return "clear_waiting";
        case How::OPEN_ERROR: return "show_open_error \"" + shown(step.name) + "\"";
    }
    return "";
}

// The first difference of two outputs, with the bytes around it.
void expect_same_output(const std::string& rows, const std::string& cells) {
    if (rows == cells) return;
    // If one output is merely the beginning of the other, the loop stops at the end of the shorter
    // one, and that is the place reported.
    std::size_t at = 0;
    while (at < rows.size() && at < cells.size() && rows[at] == cells[at]) ++at;
    // Forty bytes before the difference are shown, and 120 in all: a difference at byte 100 shows
    // bytes 60 to 179, one at byte 10 starts from byte 0. The start is not past the end of either
    // string, so substr cannot throw.
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "the output differs at byte " << at << " of " << rows.size() << " and " << cells.size()
                  << ":\n rows:  " << shown(std::string_view(rows).substr(from, 120))
                  << "\n cells: " << shown(std::string_view(cells).substr(from, 120));
}

// Compares the window's stored state and not just its text: two windows that read the same but
// differ in first_row or row_extent fail. The ASSERT leaves only this function, so callers that
// must stop have to ask HasFailure themselves.
void expect_same_window(Console& a, Console& b) {
    ASSERT_EQ(list_window_index(a), list_window_index(b));
    const Window& x = shown_screen(a).windows[static_cast<std::size_t>(list_window_index(a))];
    const Window& y = shown_screen(b).windows[static_cast<std::size_t>(list_window_index(b))];
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    // Compared as a plain truth value, so that a failure prints one short line and not every cell
    // of both windows.
    EXPECT_TRUE(x.interior == y.interior) << "the cells differ";
    EXPECT_EQ(x.row_extent, y.row_extent);
    EXPECT_EQ(x.first_row, y.first_row);
    EXPECT_EQ(x.cursor_x, y.cursor_x);
    EXPECT_EQ(x.cursor_y, y.cursor_y);
    EXPECT_EQ(x.row_written, y.row_written);
    EXPECT_EQ(shown_screen(a).beeps, shown_screen(b).beeps);
}

// Feeds the steps to both consoles; after every step their output is the
// same, and so is the list window once its cells are asked for (at once
// after window_write and window_write_glyphs on a terminal, after a flush
// otherwise). Then both are torn down.
void expect_same(const Mode& mode, const std::vector<Step>& steps) {
    SCOPED_TRACE(mode.name);
    Pair pair(mode);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + described(step));
        pair.run(step);
        expect_same_output(*pair.rows.out, *pair.cells.out);
        // HasFailure looks at the whole test so far, not at this call alone. After the first
        // failure every later step would likely differ too, so the run stops here; a later case of
        // the same test then stops after its own first step.
        if (testing::Test::HasFailure()) return;
        // LINE and PRINTABLE steps are left out in every mode: the window is not looked at between
        // lines, so a long run of them stays undisturbed until some other step comes. In a log the
        // same holds for texts, glyphs, prints and waits, and only a flush, a resize or an open
        // error is followed by a look.
        const bool cells_now = step.how == How::FLUSH || step.how == How::RESIZE || step.how == How::OPEN_ERROR ||
                               (mode.terminal && (step.how == How::TEXT || step.how == How::GLYPHS ||
                                                  step.how == How::PRINT || step.how == How::WAIT ||
                                                  step.how == How::WAIT_OVER));
        if (cells_now) {
            expect_same_window(pair.rows.console, pair.cells.console);
            if (testing::Test::HasFailure()) return;
        }
    }
    // A case may end in lines whose window was not compared yet, so both are flushed and compared
    // once more, and again after the tear-down, which may write bytes of its own.
    flush_screen(pair.rows.console);
    flush_screen(pair.cells.console);
    expect_same_output(*pair.rows.out, *pair.cells.out);
    expect_same_window(pair.rows.console, pair.cells.console);
    tear_down_screen(pair.rows.console);
    tear_down_screen(pair.cells.console);
    expect_same_output(*pair.rows.out, *pair.cells.out);
    expect_same_window(pair.rows.console, pair.cells.console);
    // The error output is compared once, at the very end; a difference in it is not tied to the
    // step that made it.
    EXPECT_EQ(*pair.rows.err, *pair.cells.err);
}

// The bytes from first to last, both included: every_byte(0, 24) gives 25 bytes, as many as a name
// field has. The counter is an int because an unsigned char is never greater than 255 and the loop
// would not end.
std::string every_byte(int first = 0, int last = 255) {
    std::string bytes;
    for (int b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

// A name as a field of 25 bytes: "X" becomes X and 24 blanks, and a name longer than 25 would be
// cut. Cases that need a longer field add bytes after the call.
std::string field(std::string_view name) {
    std::string padded(name);
    padded.resize(25, ' ');
    return padded;
}

// 29 columns of text: after a name field of 25 the line takes 54 of the list window's 67 columns
// and is not cut.
const std::string kBad = "Bad Ratio (Security Adjusted)\r\n";
// 34 columns of text, which end at column 59 after a name field, so this line also fits.
const std::string kGood = "Previous Good Ratio (Nothing Done)\r\n";

// Each case runs in all four modes, every time on a fresh pair of consoles, so nothing is carried
// over from one case to the next. Most cases aim at one kind of byte or one edge, and their names
// say which.
TEST(ListRows, HostileBytesGiveTheSameLogScreenAndWindowAsTheCells) {
    // At 80 x 25 the list window's frame stands at columns 6 and 74, which leaves 74 - 6 - 1 = 67
    // inside. Seventy letters are three too many.
    const std::string wide(70, 'w');  // the list window is 67 columns wide
    // The length is given because a string made from the literal alone would end at its first NUL
    // and be empty.
    const std::string nuls("\0\0\0", 3);
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"every byte as text", {text(every_byte()), text("\r\n")}},
        {"every byte as glyphs", {glyphs(every_byte()), text("\r\n")}},
        {"every byte as a name, in pieces",
         {line(every_byte(0, 24), kBad), line(every_byte(25, 49), kBad), line(every_byte(230, 254), kGood),
          line(every_byte(128, 152), "\r\n"), line(every_byte(250, 255), "")}},
        {"every byte as a line's text", {line(field("X"), every_byte()), line(field("Y"), every_byte() + "\r\n")}},
        {"the usual walk",
         {line(field("JOHN DOE"), kBad), line(field("JANE ROE"), "\r\n"), line(field("JOHN DOE"), kGood),
          line(field("MARY"), "Left Alone (Record Locked)\r\n")}},
        {"the usual walk, its names looked at as the lines are written",
         {printable(field("JOHN DOE"), kBad), printable(field("JANE ROE"), "\r\n"), printable("", kGood),
          printable(field("MARY"), "Left Alone (Record Locked)\r\n"), printable(field("NUL") + nuls, kBad),
          printable(field("\x82T\x82"), kGood), printable(field("BEL\a"), "\r\n"), printable(field("A"), "half"),
          printable(field("B"), kBad), printable(std::string(25, ' '), "\r\n"), printable(field("C") + "\x7f", kBad),
          printable(field("D") + "\x7e", kBad), printable(field("E\r\n"), kGood), printable(wide, kBad)}},
        {"a name right-aligned", {line(std::string(17, ' ') + "JOHN DOE", kBad)}},
        {"lines cut at the edge",
         {text(wide + "\r\n"), line(wide, kBad), line(field("A"), wide + "\r\n"), glyphs(wide), text("\r\n"),
          line(std::string(67, 'n'), kBad), line(std::string(66, 'n'), kBad), line(std::string(40, 'n'), wide)}},
        {"CR in the middle",
         {text("first\rFIX\r\n"), line(field("LONG NAME"), "abc\rX\r\n"), line("ab", "\rXYZ\r\n"),
          text("abcdef\r\r\rxy"), line(field("N"), kBad)}},
        {"CR then a line over what is there", {text("0123456789\r"), line("AB", "CD\r\n"), text("xyz\r"),
                                               line("", "12345\r\n")}},
        {"BS at column 1 and past the edge",
         {text("\b\bA\r\n"), text("\b"), text(wide + "\b\bX\r\n"), text("AB\b\bCD\b\r\n"), text("\b\r\n"),
          line("\b", "\b\r\n")}},
        {"TAB near the edge",
         {text(std::string(64, 't') + "\tX\r\n"), text(std::string(65, 't') + "\t\r\n"),
          text(std::string(66, 't') + "\t\r\n"), text(std::string(67, 't') + "\t\r\n"), text("\t\t\t\t\r\n"),
          text(std::string(63, 't') + "\t\r\n"), line(field("TAB\tNAME"), "\t" + kBad)}},
        {"FF clears the window",
         {line(field("A"), kBad), line(field("B"), kBad), text("half\f"), text("after\r\n"), text("\f"),
          line(field("C"), kBad), text("\fx"), text("\f")}},
        {"BEL takes no cell", {text("a\ab\a\r\n"), glyphs("\a\a"), line("N\aM", "x\ay\r\n"), line("\a", "\a\r\n")}},
        {"names with NULs",
         {line(nuls + "NAME", kBad), line(field("TRAIL") + nuls, "\r\n"), line(nuls, "\r\n"),
          glyphs(std::string("A\0B", 3)), text(std::string("\0\0\r\n", 4)), line(field("Z"), nuls + "\r\n")}},
        {"trailing blanks go",
         {line(field("SPACES"), "   \r\n"), text("x   \r\n"), line(std::string(25, ' '), "\r\n"),
          text(std::string(67, ' ') + "\r\n"), line("   ", "")}},
        {"LF alone and CR LF inside a text",
         {text("a\nb\nc"), text("\r\n"), line(field("A"), "one\r\ntwo\r\n"), line(field("B"), "\n"),
          line(field("C"), "\r"), line("", "\r\n\r\n")}},
        {"scrolling past the window, then a clear", [] {
             std::vector<Step> steps;
             // The window has 13 rows inside at 80 x 25 (19 - 5 - 1), so 40 lines scroll it many
             // times over. The 20 lines after the clear fill it and scroll it again, which shows
             // whether the clear left the rows in order.
             for (int n = 0; n < 40; ++n) steps.push_back(line(field("CALLER " + std::to_string(n)), kBad));
             steps.push_back(text("\f"));
             for (int n = 0; n < 20; ++n) steps.push_back(line(field("AFTER " + std::to_string(n)), kGood));
             return steps;
         }()},
        {"lines of every length about the edges of sixteen-byte pieces", [] {
             std::vector<Step> steps;
             // Every name length meets every body length, 14 by 14. Some pairs fill the 67 columns
             // exactly, such as 25 + 42 and 33 + 34, and others pass the edge by a little.
             for (std::size_t name : std::vector<std::size_t>{0, 1, 15, 16, 17, 25, 31, 32, 33, 47, 48, 49, 67, 68}) {
                 for (std::size_t body : std::vector<std::size_t>{0, 1, 15, 16, 17, 29, 32, 33, 34, 42, 48, 49, 66, 67}) {
                     std::string message(body, 'm');
                     // The last letter depends on the length, so a lost or misplaced last byte
                     // shows: a body of 29 ends in 'd', since 29 % 26 is 3. The rest of the body
                     // is all 'm'.
                     if (body > 2) message[body - 1] = static_cast<char>('a' + body % 26);
                     steps.push_back(line(std::string(name, 'N'), message + "\r\n"));
                 }
             }
             return steps;
         }()},
        {"rows of every length scroll away",
         [] {
             std::vector<Step> steps;
             for (std::size_t size : std::vector<std::size_t>{0, 1, 15, 16, 17, 31, 32, 33, 48, 49, 63, 64, 65, 66, 67, 80}) {
                 steps.push_back(text(std::string(size, 'r') + "\r\n"));
                 // Thirteen lines are as many as the window has rows at 80 x 25, so the row of r's
                 // is pushed out at the top before the next size is tried. A row used again must
                 // not keep anything of a longer one before it.
                 for (int n = 0; n < 13; ++n) steps.push_back(line(field("X"), kBad));
             }
             return steps;
         }()},
        {"blanks and odd bytes at the ends of the pieces",
         {line(field("A"), std::string(20, ' ') + "\r\n"), line(std::string(25, ' '), std::string(20, ' ') + "\r\n"),
          line(field("B"), "message ends in   \r\n"), line(field("C") + "\x7e", kBad),
          line(field("D") + "\x7f", kBad), line(field("E"), "Bad Ratio (Security Adjusted)\x7f\r\n"),
          line("\x1f" + field("F"), kBad), line(field("G"), "\x80" "Bad Ratio (Security Adjusted)\r\n"),
          line(field("H"), "Bad Ratio (Security Adjusted)\n\r\n"),
          line(field("I"), "Bad Ratio (Security\r\nAdjusted)\r\n"), line(field("J"), "Bad Ratio\a(Security Adjusted)\r\n"),
          line(std::string("NUL\0NAME") + std::string(16, ' '), kBad), line(field("K"), std::string(16, '\0') + "\r\n")}},
        {"bare lines whose names of every length end in blanks, at the bottom row", [] {
             std::vector<Step> steps;
             for (std::size_t size = 16; size <= 48; ++size) {
                 // The count of blanks runs about the edges of the sixteen-byte pieces, and size
                 // itself gives a name of nothing but blanks. For some sizes, such as 16 and 32,
                 // that count comes twice, which does no harm.
                 for (std::size_t blanks : std::vector<std::size_t>{0, 1, 2, 9, 15, 16, 17, 31, 32, 33, 47, size}) {
                     if (blanks > size) continue;
                     std::string name = std::string(size - blanks, 'n') + std::string(blanks, ' ');
                     // At least two letters must remain after the leading blank, so the name's end
                     // without its trailing blanks stays where it was: size 20 with 9 blanks still
                     // measures 11.
                     if (size - blanks > 2) name[0] = ' ';  // a blank that is not at the end stays
                     steps.push_back(printable(std::move(name), "\r\n"));
                 }
             }
             return steps;
         }()},
        {"a long walk: the log goes out in 64 KB pieces meanwhile", [] {
             std::vector<Step> steps;
             // A name field and its text make 56 or 61 bytes, so 2600 lines hand over more than
             // 145,000 bytes, enough for more than two pieces of 64 KB.
             for (int n = 0; n < 2600; ++n) {
                 steps.push_back(line(field("CALLER " + std::to_string(n)), n % 3 == 0 ? kBad : kGood));
                 // This happens at n = 0, 997 and 1994: a text with an escape byte between the
                 // usual lines, at places that do not line up with the pieces.
                 if (n % 997 == 0) steps.push_back(text("\x1b odd " + std::to_string(n) + "\r\n"));
                 if (n == 1500) steps.push_back(flush());
             }
             return steps;
         }()},
        {"a long walk of lines whose names are looked at as they are written", [] {
             std::vector<Step> steps;
             for (int n = 0; n < 2600; ++n) {
                 std::string name = field("CALLER " + std::to_string(n));
                 // Byte 20 lies among the blanks of the field, as "CALLER 2525" is only 11 long.
                 // The NUL makes the whole name refused, so a long run of good lines is broken by
                 // one that must write nothing.
                 if (n % 101 == 0) name[20] = '\0';
                 // The bare line comes only where n is a multiple of 7 and not of 3: n = 21 writes
                 // kBad, n = 7 the bare line. The clock jumps a second at every 500th line, the
                 // first one included.
                 steps.push_back(printable(std::move(name), n % 3 == 0 ? kBad : n % 7 == 0 ? "\r\n" : kGood,
                                           n % 500 == 0 ? 1000 : 0));
                 if (n % 997 == 0) steps.push_back(text("\x1b odd " + std::to_string(n) + "\r\n"));
             }
             return steps;
         }()},
        {"lines at the bottom row, then every other write", [] {
             // The rows move on for the lines at the bottom row once
             // anything else comes: after fewer lines than the window has
             // rows, after more, and after more than are kept.
             std::vector<Step> steps;
             // The order counts: the size set by resize(60, 12) is not set back, so every step
             // after the first one runs at that size.
             const std::vector<Step> others = {
                 text("text\r\n"), text("half"), glyphs("glyphs"), line(field("NUL") + std::string(1, '\0'), kBad),
                 line(field("A"), "half"), printable(field("\x82"), kBad), line("", "\r\n"), text("\f"),
                 flush(), line(field("B"), std::string(60, 'x') + "\r\n"), resize(60, 12), text("\b\r\n")};
             // The number runs on through all rounds, so no two callers share a name and a row
             // that is doubled, lost or out of order shows.
             int n = 0;
             for (int lines : {3, 17, 30, 70, 200}) {
                 for (const Step& other : others) {
                     for (int k = 0; k < lines; ++k, ++n)
                         steps.push_back(printable(field("CALLER " + std::to_string(n)), n % 5 == 0 ? "\r\n" : kBad));
                     steps.push_back(other);
                 }
             }
             return steps;
         }()},
        {"the log goes out, more lines, then the window is looked at", [] {
             // The clock jumps one second in the middle of lines, once before the flush and once
             // after it. In a log the flush is the only step here after which the window is
             // compared, so the rows before and after it are checked apart.
             std::vector<Step> steps;
             for (int n = 0; n < 20; ++n) steps.push_back(line(field("BEFORE " + std::to_string(n)), kBad));
             steps.push_back(line(field("A SECOND LATER"), kGood, 1000));
             for (int n = 0; n < 5; ++n) steps.push_back(line(field("AFTER " + std::to_string(n)), kBad));
             steps.push_back(flush());
             for (int n = 0; n < 20; ++n) steps.push_back(line(field("AGAIN " + std::to_string(n)), kBad));
             steps.push_back(line(field("ANOTHER SECOND"), kGood, 1000));
             for (int n = 0; n < 3; ++n) steps.push_back(line(field("THEN " + std::to_string(n)), kGood));
             steps.push_back(text("a line of its own\r\n"));
             return steps;
         }()},
        {"rows left unfinished", {line(field("A"), "half")}},
        {"a CR leaves a row unfinished", {text("abc\r")}},
        {"a BS alone does not", {text("abc\r\n"), text("\b")}},
        {"a BEL alone does not", {text("\a")}},
        {"a clear after text does not", {text("abc"), text("\f")}},
        {"the clock between lines",
         {line(field("A"), kBad, 0), line(field("B"), kBad, 40), line(field("C"), kBad, 1000), text("x", 20),
          text("y\r\n", 15), line(field("D"), kGood, 2000)}},
        {"a flush between lines", {line(field("A"), "half"), flush(), text(" done\r\n"), flush(),
                                   line(field("B"), kBad)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Mode& mode : kModes) expect_same(mode, c.steps);
    }
}

// On a terminal the lines at the bottom row are kept aside as in a log,
// and the rows move on for them when the screen is drawn or anything else
// comes: after fewer lines than the window has rows, as many, more, and
// more than are kept; at sizes whose list window has another height or
// width; then a frame drawn as the clock moves on, a flush, a wait and its
// end, a resize, every other kind of write, and an open error's tear-down.
TEST(ListRows, TerminalLinesAtTheBottomRowThenAFrameOrAnyOtherWrite) {
    // resize(80, 25) stands right after resize(60, 12), so the last loop below begins each round
    // at 80 x 25 again. Keep the two together and in this order.
    const std::vector<Step> others = {
        line(field("A FRAME LATER"), kBad, 40), flush(), text("text\r\n"), text("half"), glyphs("glyphs"),
        print("printed\r\n"), line(field("NUL") + std::string(1, '\0'), kBad), line(field("A"), "half"),
        printable(field("\x82"), kBad), line("", "\r\n"), line(field("BEL\a"), kGood), text("\f"),
        text("\b\r\n"), line(field("B"), std::string(60, 'x') + "\r\n"), waiting(field("LOCKED CALLER")),
        waiting_over(), resize(60, 12), resize(80, 25), line(field("A FRAME LATER"), "\r\n", 1000)};
    const int sizes[][2] = {{80, 25}, {132, 60}, {50, 14}, {30, 9}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        std::vector<Step> steps = {resize(size[0], size[1])};
        int n = 0;
        // 12, 13 and 14 stand about the 13 rows the list window has at 80 x 25: one line fewer
        // than it shows, as many, and one more.
        for (int lines : {3, 12, 13, 14, 63, 64, 65, 200}) {
            for (const Step& other : others) {
                if (other.how == How::RESIZE) continue;  // the size stays
                for (int k = 0; k < lines; ++k, ++n) {
                    // Every seventh name is 48 letters wide: with a text of 29 or 34 columns it
                    // passes the edge at 67 and is cut, while as a bare line it fits at 80 x 25.
                    const std::string name = n % 7 == 0 ? std::string(48, 'W') : field("CALLER " + std::to_string(n));
                    steps.push_back(printable(name, n % 5 == 0 ? "\r\n" : n % 3 == 0 ? kGood : kBad));
                }
                steps.push_back(other);
            }
        }
        for (int k = 0; k < 30; ++k, ++n) steps.push_back(printable(field("CALLER " + std::to_string(n)), kBad));
        // Thirty lines come just before it, so the screen is torn down with lines still at the
        // bottom row. expect_same then flushes and tears down once more, and those calls too must
        // write the same on both consoles.
        steps.push_back(open_error("/bbs/USERS"));
        for (const Mode& mode : kModes) {
            if (mode.terminal) expect_same(mode, steps);
        }
    }
    // The resizes between many lines, at the first size.
    std::vector<Step> steps;
    int n = 0;
    for (int lines : {3, 13, 14, 65, 200}) {
        for (const Step& other : others) {
            for (int k = 0; k < lines; ++k, ++n) steps.push_back(printable(field("CALLER " + std::to_string(n)), kBad));
            steps.push_back(other);
        }
    }
    // The logs take part here as well, so waits, prints and resizes are also tried where no screen
    // is drawn.
    for (const Mode& mode : kModes) expect_same(mode, steps);
}

// The list window changes its size with unfinished rows in it, and at 20 x 3 there is no room for
// it at all, so lines written there must be handled the same way by both consoles until it comes
// back.
TEST(ListRows, ResizesBetweenLinesKeepTheTerminalTheSame) {
    std::vector<Step> steps;
    const int sizes[][2] = {{100, 30}, {40, 10}, {20, 3}, {80, 15}, {120, 40}, {30, 8}, {80, 25}};
    int n = 0;
    for (const auto& size : sizes) {
        for (int k = 0; k < 9; ++k, ++n) {
            steps.push_back(line(field("CALLER " + std::to_string(n)), n % 3 == 0 ? kBad : kGood, 10));
            // The text has no line end, so the sixth line of each round starts behind it on the
            // same row.
            if (k == 4) steps.push_back(text("no end"));
        }
        steps.push_back(resize(size[0], size[1]));
        // Left unfinished across the next round: the first line at the following size goes on from
        // "half".
        steps.push_back(line(field("AFTER"), "half", 50));
    }
    for (const Mode& mode : kModes) {
        if (mode.terminal) expect_same(mode, steps);
    }
}

// Bytes a walk may meet, weighted towards the ones that act.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // A number from 0 to bound - 1. The bound must not be 0, which would be a division by zero.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(random_() % bound); }

    // The drawn size, 0 to most, is where the loop stops adding, not a hard limit: the last piece
    // may pass it. With most = 90 and 89 bytes so far, a run of 79 gives 168.
    std::string bytes(std::size_t most) {
        std::string out;
        const std::size_t size = below(static_cast<std::uint32_t>(most + 1));
        while (out.size() < size) {
            // Of 20 parts, 8 are a letter, 1 a blank, 5 a byte that acts, 2 a CR LF, 3 any byte at
            // all and 1 a long run.
            const std::uint32_t kind = below(20);
            if (kind < 9) {
                out.push_back(static_cast<char>(kind == 0 ? ' ' : 'A' + below(26)));
            } else if (kind < 14) {
                static constexpr char kActing[] = {'\r', '\n', '\b', '\t', '\a', '\f', '\0', '\x1b'};
                // The array is a list of characters and not a string literal, so it has no closing
                // NUL beyond the eight, and each index below its size is one of them.
                out.push_back(kActing[below(sizeof kActing)]);
            } else if (kind < 16) {
                out += "\r\n";
            } else if (kind < 19) {
                out.push_back(static_cast<char>(below(256)));
            } else {
                out.append(below(80), below(2) == 0 ? ' ' : 'L');  // long runs: the edge, trailing blanks
            }
        }
        return out;
    }

    Step step(bool terminal) {
        // Only a terminal draws the two extra kinds, 20 and 21, which are resizes. Flushes are one
        // kind of twenty, and 13 of them are lines. Prints, waits and open errors are not
        // generated, as the tests above cover them.
        const std::uint32_t kind = below(terminal ? 22 : 20);
        // A quarter of the steps move the clock by 0 to 59 ms; of the others one in forty moves it
        // a whole second and the rest not at all.
        const long long ms = below(4) == 0 ? below(60) : below(40) == 0 ? 1000 : 0;
        if (kind < 4) return text(bytes(90), ms);
        if (kind < 6) return Step{How::GLYPHS, {}, bytes(40), ms};
        if (kind == 6) return flush();
        // Sizes from 10 x 3 to 129 x 42, so some are too small for the list window and some larger
        // than the main window grows.
        if (kind >= 20) return resize(static_cast<int>(10 + below(120)), static_cast<int>(3 + below(40)), ms);
        // A line: mostly as the walk writes them.
        std::string name = below(4) == 0 ? bytes(30) : field(std::string(1, static_cast<char>('A' + below(26))));
        if (below(8) == 0) name.clear();
        std::string message = below(3) == 0 ? bytes(50) : (below(2) == 0 ? kBad : "\r\n");
        if (below(10) == 0) message.clear();
        // A third of the lines take the printable call. When the name came from bytes(), it often
        // holds a byte that makes the call refuse the line.
        if (below(3) == 0) return printable(std::move(name), std::move(message), ms);
        return line(std::move(name), std::move(message), ms);
    }

private:
    std::mt19937 random_;
};

// The text's length without the blanks it ends in, a byte at a time.
std::size_t trimmed_length(const std::string& text) {
    // The plain measure the fast one is held against. The length is tested before the byte, so a
    // text that is all blanks ends at 0 and nothing before its start is read.
    std::size_t length = text.size();
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// A usual line's printable name field is measured without its trailing
// blanks sixteen bytes at a time: as trimmed_length measures it, for
// every length a name field of the usual line can have and every count of
// blanks it can end in, with blanks and letters at the edges of the pieces.
TEST(ListRows, PrintableLengthIsTheTextLengthForEveryLengthAndEveryTail) {
    for (std::size_t size = 16; size <= 48; ++size) {
        for (std::size_t blanks = 0; blanks <= size; ++blanks) {
            for (char first : {'a', ' '}) {
                std::string text = std::string(size - blanks, 'x') + std::string(blanks, ' ');
                // A text of blanks alone is left as it is, since an 'a' in front would make it
                // another case. With one letter left and a blank as first, the text also becomes
                // all blanks and both measures must give 0.
                if (blanks < size) text[0] = first;
                SCOPED_TRACE("\"" + text + "\"");
                EXPECT_EQ(fast_bytes::printable_length(text.data(), text.size()), trimmed_length(text));
            }
        }
    }
}

TEST(ListRows, GeneratedWritesGiveTheSameLogScreenAndWindowAsTheCells) {
    // One generator serves all sequences and modes, so each sequence depends on every draw before
    // it. To see a failing one again, run the test from its start; a new draw anywhere in
    // Generator changes all that follow.
    Generator generator(20240517);
    for (int sequence = 0; sequence < 400; ++sequence) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        for (const Mode& mode : kModes) {
            // Steps are drawn anew for each mode, as only terminals take resizes: 400 sequences in
            // four modes make 1600 runs of 1 to 60 steps.
            std::vector<Step> steps;
            const std::uint32_t count = 1 + generator.below(60);
            for (std::uint32_t i = 0; i < count; ++i) steps.push_back(generator.step(mode.terminal));
            expect_same(mode, steps);
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace tally

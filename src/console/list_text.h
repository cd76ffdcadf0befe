#pragma once

// The list window's text in one of its two forms: the window's cells
// (screen.h), or, while lines are written into it, rows of bytes
// (list_rows.h), which cost a copy a line where the cells cost a store a
// cell and, in a log, a conversion back to bytes. The two forms hold the
// same text; this type alone knows which one is current, and makes the
// cells show the rows whenever anything but a line looks at them.
// tests/console/list_rows_test.cpp and tests/fuzz/fuzz_console_rows.cpp
// hold the two forms side by side for any writes, against cells_only.

#include <cstddef>
#include <string_view>

#include "console/list_rows.h"
#include "console/screen.h"

namespace tally {

class ListText {
public:
    // With cells_only, every write goes through the cells: the reference
    // the rows are held to.
    explicit ListText(bool cells_only = false) : cells_only_(cells_only) {}

    // Whether the rows hold the text (and the cells may be behind).
    bool in_rows() const { return in_rows_; }

    // The rows made from the window's cells, for writes into it; false
    // where its writes go through the cells (a window that wraps, or
    // cells_only).
    bool take_rows(const Window& window, bool log_utf8);

    // The cells show what the rows hold.
    void show_in(Window& window) {
        if (!cells_behind_) return;
        rows_to_window(rows_, window);
        cells_behind_ = false;
    }

    // The text in the cells alone, before anything but a line changes them
    // (a new size, a clear) or looks at them for good; the rows' log lines
    // are appended to log.
    void back_to_cells(Window& window, std::string& log);

    // Writes into the rows (in_rows): as write_text, write_glyphs, and a
    // name field and a text; each returns the BELs it wrote, for the screen.
    int write_text(std::string_view text);
    int write_glyphs(std::string_view text);
    int write_line(std::string_view name_field, std::string_view text);

    // The walk's usual line into the rows, where it is one (in_rows, and
    // see rows_write_usual_line); false with nothing written otherwise.
    // Defined in usual_line.h, inline for console.cpp.
    inline bool write_usual_line(std::string_view name_field, const LineText& text);

    // The rows' log lines not yet passed on, settled first; passed on
    // when log_passed is called.
    std::string_view settled_log();
    void log_passed() { rows_.log_used = 0; }
    std::size_t log_pending() const { return rows_.log_used; }

private:
    int wrote();

    ListRows rows_;
    bool in_rows_ = false;
    bool cells_behind_ = false;
    bool cells_only_ = false;
};

}  // namespace tally

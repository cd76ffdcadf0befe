/*
 * Passes the list's writes to the byte rows and hands the results back: each write returns its
 * BELs and leaves the cells behind, until show_in or back_to_cells copies the rows over.
 */
#include "console/list_text.h"

namespace tally {

bool ListText::take_rows(const Window& window, bool log_utf8) {
    if (cells_only_ || window.layout.wrap_on) return false;
    rows_from_window(rows_, window, log_utf8);
    in_rows_ = true;
    return true;
}

void ListText::back_to_cells(Window& window, std::string& log) {
    show_in(window);
    in_rows_ = false;
    // Copied before log_passed, which sets log_used to 0 and so empties what settled_log returns.
    log += settled_log();
    log_passed();
}

int ListText::wrote() {
    cells_behind_ = true;
    const int beeps = rows_.beeps;
    rows_.beeps = 0;
    return beeps;
}

int ListText::write_text(std::string_view text) {
    rows_write_text(rows_, text);
    return wrote();
}

int ListText::write_glyphs(std::string_view text) {
    rows_write_glyphs(rows_, text);
    return wrote();
}

int ListText::write_line(std::string_view name_field, std::string_view text) {
    rows_write_line(rows_, name_field, text);
    return wrote();
}

std::string_view ListText::settled_log() {
    rows_settle(rows_);
    return rows_log(rows_);
}

}  // namespace tally

#pragma once

// The report file: CP437 text with CR LF line ends. A box-drawn header of
// seven lines, then one line per change of a caller's level. The ten
// colour codes C4..C13 are inserted exactly as stored, of whatever length,
// with no separator. Without codes every header line and every caller line
// is 79 columns wide.
//
// Header, in order (frame bytes 0xC9 0xCD 0xBB 0xBA 0xC8 0xBC):
//   1  C4 0xC9, 77 x 0xCD, 0xBB
//   2  0xBA C5, 77 spaces, C4 0xBA
//   3  0xBA C5, 13 spaces, C6 title (51), C5, 13 spaces, C4 0xBA
//   4  as line 2
//   5  0xBA C5, 25 spaces, column headings (first row) C8..C13, C5 " " C4 0xBA
//   6  0xBA C5 " " C7 "Callers Name" ..., C13 "   (D/U)" C5, 4 spaces, C4 0xBA
//   7  0xC8, 77 x 0xCD, 0xBC, then an empty line
//
// Caller line, visible columns:
//    1-25  C7 name, right-aligned, cut at 25 and at a NUL; its bytes
//          below 0x20 and 0x7F written as '.'
//   27-31  C8 uploads       34-38  C9 downloads      41-46  C10 count ratio
//   49-55  C11 upload KB    58-65  C12 download KB   68-79  C13 byte ratio
// The ratio texts are cut or padded to their columns; kilobytes widen the
// line when they need more room than their columns.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "os/file.h"
#include "users/user_record.h"

namespace tally {

// By measurement: 64 KiB cut the writes of a large report sixteenfold,
// and larger buffers gained nothing that could be told from the noise.
inline constexpr std::size_t kReportBufferSize = 65536;

// The buffer, allocated at the open and not filled with anything before
// lines are; page-aligned, as the kernel copies fastest from there.
struct ReportBuffer {
    alignas(4096) std::array<char, kReportBufferSize> bytes;
};

// A caller line of one run's codes with every field blank, made once per
// run: a line is this copied, then its figures written into their fields.
// The offsets are where each field begins or ends in bytes.
struct ReportLineTemplate {
    std::string bytes;
    std::size_t name_end = 0;         // the name's 25 columns end here
    std::size_t uploads_end = 0;      // 5 columns each, right-aligned
    std::size_t downloads_end = 0;
    std::size_t count_ratio = 0;      // its 6 columns begin here
    std::size_t upload_kb_end = 0;    // 7 columns; a figure of 8 moves all after it on by one
    std::size_t download_kb_end = 0;  // 8 columns
    std::size_t byte_ratio = 0;       // its 12 columns begin here
};

ReportLineTemplate make_report_line_template(const RunConfig& config);

// The exact bytes of the header.
std::string report_header(const RunConfig& config);

// The most bytes a caller line can take with the codes of config, and the
// line of template line written at out (which has room for that many);
// returns its length.
std::size_t longest_report_line(const RunConfig& config);
std::size_t format_report_line(char* out, const ReportLineTemplate& line, UserView user);

// One of the run's own files, which a report must never be.
struct ProtectedFile {
    os::FileId id;
    std::string what;  // "the users file", ...
};

// One run's report: opened without changing anything, started once the
// run is sure to go, a caller line per move, closed. It holds what was
// written out and what failed, for the run to say after the walk.
class Report {
public:
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Opens the report at path_in_use to be rewritten in place, so that
    // links to it (made to show it in the board's bulletins) stay links:
    // the path is resolved once, the file it names opened without
    // following a link at its last name (a missing one created
    // exclusively) and checked to be a regular file and none of
    // protected_files, and locked for this run (a report another run is
    // writing is refused). Nothing of the last report is changed yet.
    // False, with the reason in why and nothing destroyed, when any of
    // that fails.
    bool open(const RunConfig& config, const std::string& path_in_use,
              const std::vector<ProtectedFile>& protected_files, std::string& why);

    // Writes the header over the last report and cuts what is left of it,
    // once the run is sure to go. The header is written out at once, so a
    // report that cannot be written stops the run before a caller is
    // judged. False with why (and the report cut to nothing) on a failure.
    bool start(std::string& why);

    // Closes a report that was opened and not started, removing it when
    // open created it: a refused run leaves the report as it was.
    void abandon();

    // Appends the caller line of user, in the codes of the config the
    // report was opened with. Nothing happens without an open report or
    // once it has failed; a failed write sets failed() and failure().
    void write_line(UserView user);

    // write_line count times: a caller moved by several rules of a
    // cascade has a line for each move, and the lines are the same (a line
    // shows the caller's figures, not its level), so it is made once.
    void write_lines(UserView user, std::size_t count);

    // Writes out what is buffered and closes the file; false (with
    // failure() set) when any of it failed, before or now.
    bool close();

    bool is_open() const { return file_.is_open(); }
    bool failed() const { return failed_; }
    // "PATH: system error text" once failed, empty before.
    const std::string& failure() const { return failure_; }
    // The path in use (resolved by open) and the file's identity.
    const std::string& path() const { return path_; }
    os::FileId id() const { return file_.id(); }
    // Caller lines that reached the file whole (a failed write loses what
    // was still buffered).
    std::uint64_t lines_on_disk() const { return lines_on_disk_; }

private:
    void count_lines_on_disk();
    bool flush_buffer();
    void put(std::string_view bytes);
    void put_line_made_aside(UserView user, std::size_t count);

    os::File file_;
    std::unique_ptr<ReportBuffer> buffer_;  // made by open
    std::size_t buffer_start_ = 0;  // where in the buffer the bytes not yet written begin
    std::size_t buffered_ = 0;      // where they end
    std::size_t longest_line_ = 0;  // the most bytes a caller line of this run's codes can take
    std::string path_;
    std::string line_;    // for a caller line that does not fit in what is left of the buffer
    std::string header_;  // written by start
    bool created_ = false;             // open made the file
    bool started_ = false;             // start wrote the header over the last report
    std::uint64_t length_before_ = 0;  // the last report's length, cut by start
    ReportLineTemplate line_template_;  // of the codes the report was opened with
    bool failed_ = false;
    std::string failure_;
    std::uint64_t lines_on_disk_ = 0;
    std::uint64_t bytes_put_ = 0;      // since the header, into the buffer
    std::uint64_t bytes_on_disk_ = 0;  // since the header, written out
    std::vector<std::uint64_t> line_ends_;  // bytes_put_ at the end of each line not yet on disk
    std::size_t first_line_end_ = 0;        // line_ends_ before this index are on disk
};

}  // namespace tally

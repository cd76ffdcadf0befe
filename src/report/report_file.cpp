#include "report/report_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "report/ratio_text.h"
#include "users/mbf.h"

namespace tally {

namespace {

constexpr char kTopLeft = '\xC9';
constexpr char kHorizontal = '\xCD';
constexpr char kTopRight = '\xBB';
constexpr char kVertical = '\xBA';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kBoxWidth = 77;
constexpr std::string_view kReportTitle = "Tally PCBoard 14.x Upload / Download Manager Report";

void append_spaces(std::string& out, std::size_t count) {
    out.append(count, ' ');
}

// The caller line is written straight into the report's buffer, field
// by field at a cursor.
char* put_bytes(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* put_spaces(char* out, std::size_t count) {
    std::memset(out, ' ', count);
    return out + count;
}

// Right-aligned in width columns; a longer number is written whole.
char* put_number(char* out, std::int64_t value, std::size_t width) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<std::size_t>(result.ptr - digits);
    if (length < width) out = put_spaces(out, width - length);
    return put_bytes(out, std::string_view(digits, length));
}

// Cut to width, or padded with spaces to it.
char* put_fitted(char* out, std::string_view text, std::size_t width) {
    const std::size_t length = std::min(text.size(), width);
    out = put_bytes(out, text.substr(0, length));
    return put_spaces(out, width - length);
}

// The caller's name, right-aligned in its 25 columns and cut at a NUL.
// Whoever views the report gets the name as text only: a byte below 0x20
// or 0x7F would be a control there (an ESC sequence, a line end), and is
// written as '.'. Bytes from 0x80 up are CP437 letters and stay.
char* put_name(char* out, std::string_view name) {
    if (name.size() < kNameSize) out = put_spaces(out, kNameSize - name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte < 0x20 || byte == 0x7F ? '.' : c;
    }
    return out;
}

// Kilobytes divided toward zero, as C division does.
std::int32_t kilobytes(std::int32_t bytes) {
    return bytes / 1024;
}

const ProtectedFile* protected_match(const os::FileId& id, const std::vector<ProtectedFile>& protected_files) {
    if (id == os::FileId{}) return nullptr;
    for (const ProtectedFile& file : protected_files)
        if (file.id == id) return &file;
    return nullptr;
}

// Lines whose last byte has reached the file are on disk.
void count_lines_on_disk(Report& report) {
    while (report.first_line_end < report.line_ends.size() &&
           report.line_ends[report.first_line_end] <= report.bytes_on_disk) {
        ++report.first_line_end;
        ++report.lines_on_disk;
    }
    if (report.first_line_end == report.line_ends.size()) {
        report.line_ends.clear();
        report.first_line_end = 0;
    }
}

bool flush_buffer(Report& report) {
    if (report.failed) return false;
    if (report.buffered == report.buffer_start) return true;
    std::size_t done = 0;
    const bool written = report.file.write_all(report.buffer->bytes.data() + report.buffer_start,
                                               report.buffered - report.buffer_start, &done);
    report.bytes_on_disk += done;
    report.buffered = report.buffer_start = 0;
    count_lines_on_disk(report);
    if (!written) {
        report.failed = true;
        report.failure = report.path + ": " + os::last_error_text();
    }
    return written;
}

// Fully buffered, as a stream would be: the file is written in blocks
// that end at multiples of kReportBufferSize (whole pages of the file,
// which the kernel takes fastest), and the rest at the close.
void put(Report& report, std::string_view bytes) {
    while (!bytes.empty() && !report.failed) {
        const std::size_t n = std::min(bytes.size(), kReportBufferSize - report.buffered);
        std::memcpy(report.buffer->bytes.data() + report.buffered, bytes.data(), n);
        report.buffered += n;
        report.bytes_put += n;
        bytes.remove_prefix(n);
        if (report.buffered == kReportBufferSize) flush_buffer(report);
    }
}

bool refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

}  // namespace

std::string report_header(const RunConfig& config) {
    const ColourCode& c4 = colour_code(config, 4);
    const ColourCode& c5 = colour_code(config, 5);
    auto c = [&config](int n) -> const ColourCode& { return colour_code(config, n); };

    // Lines 2 to 6 share their frame: the left edge and C5, then the right
    // edge after C4.
    auto framed = [&](const std::string& inside) {
        std::string line;
        line += kVertical;
        line += c5;
        line += inside;
        line += c4;
        line += kVertical;
        line += kLineEnd;
        return line;
    };

    std::string out;
    out += c4;
    out += kTopLeft;
    out.append(kBoxWidth, kHorizontal);
    out += kTopRight;
    out += kLineEnd;

    const std::string blank = framed(std::string(kBoxWidth, ' '));
    out += blank;

    std::string title;
    append_spaces(title, 13);
    title += c(6);
    title += kReportTitle;
    title += c5;
    append_spaces(title, 13);
    out += framed(title);

    out += blank;

    std::string headings;
    append_spaces(headings, 25);
    headings += c(8) + " Num   ";
    headings += c(9) + " Num   ";
    headings += c(10) + "Ratio ";
    headings += c(11) + " 1K Bytes ";
    headings += c(12) + " 1K Bytes ";
    headings += c(13) + " Byte Ratio";
    headings += c5 + " ";
    out += framed(headings);

    headings.clear();
    headings += " ";
    headings += c(7) + "Callers Name            ";
    headings += c(8) + "Uplds  ";
    headings += c(9) + "Dnlds  ";
    headings += c(10) + "(D/U) ";
    headings += c(11) + "   Upld   ";
    headings += c(12) + "  Dnld    ";
    headings += c(13) + "   (D/U)";
    headings += c5 + "    ";
    out += framed(headings);

    out += kBottomLeft;
    out.append(kBoxWidth, kHorizontal);
    out += kBottomRight;
    out += kLineEnd;
    out += kLineEnd;
    return out;
}

// A caller line is 79 columns and its line end; of its figures only the
// upload kilobytes can need a column more (-2097152, from a total below
// zero). Then its seven codes.
std::size_t longest_report_line(const RunConfig& config) {
    std::size_t longest = 79 + 1 + kLineEnd.size();
    for (int n = 7; n <= 13; ++n) longest += colour_code(config, n).size();
    return longest;
}

std::size_t format_report_line(char* out, const RunConfig& config, UserView user) {
    auto c = [&config](int n) -> std::string_view { return colour_code(config, n); };
    const std::int32_t uploaded = mbf_to_long(user.total_bytes_uploaded());
    const std::int32_t downloaded = mbf_to_long(user.total_bytes_downloaded());
    RatioText ratio{};
    char* const start = out;

    out = put_bytes(out, c(7));
    out = put_name(out, user.name().substr(0, kNameSize));
    *out++ = ' ';
    out = put_bytes(out, c(8));
    out = put_number(out, user.uploads(), 5);
    out = put_spaces(out, 2);
    out = put_bytes(out, c(9));
    out = put_number(out, user.downloads(), 5);
    out = put_spaces(out, 2);

    out = put_bytes(out, c(10));
    std::size_t length = format_count_ratio(ratio, user.uploads(), user.downloads());
    out = put_fitted(out, std::string_view(ratio.data(), length), 6);

    out = put_bytes(out, c(11));
    out = put_spaces(out, 2);
    out = put_number(out, kilobytes(uploaded), 7);
    *out++ = ' ';
    out = put_bytes(out, c(12));
    *out++ = ' ';
    out = put_number(out, kilobytes(downloaded), 8);
    *out++ = ' ';

    out = put_bytes(out, c(13));
    *out++ = ' ';
    length = format_byte_ratio(ratio, uploaded, downloaded);
    out = put_fitted(out, std::string_view(ratio.data(), length), 12);
    out = put_bytes(out, kLineEnd);
    return static_cast<std::size_t>(out - start);
}

void append_report_line(std::string& out, const RunConfig& config, UserView user) {
    const std::size_t before = out.size();
    out.resize(before + longest_report_line(config));
    out.resize(before + format_report_line(out.data() + before, config, user));
}

bool open_report(Report& report, const RunConfig& config, const std::string& path_in_use,
                 const std::vector<ProtectedFile>& protected_files, std::string& why) {
    // Resolved once: the file a link names is the report, and from here on
    // nothing swapped in at that path is followed.
    std::string path;
    if (!os::resolve_path(path_in_use, path)) {
        const std::string reason = path_in_use + ": " + os::last_error_text();
        if (os::is_symbolic_link(path_in_use)) return refuse(why, path_in_use + " is a link to nothing");
        return refuse(why, reason);
    }
    const os::PathInfo info = os::inspect_path(path);
    if (info.kind == os::PathKind::DIRECTORY) return refuse(why, path + " is a folder");
    if (info.kind == os::PathKind::OTHER) return refuse(why, path + " is not a regular file");
    if (const ProtectedFile* match = protected_match(info.id, protected_files))
        return refuse(why, "it is " + match->what);

    bool created = false;
    if (!report.file.open_regular_for_rewriting(path, created)) return refuse(why, path + ": " + os::last_error_text());
    // Checked again on what was opened: the path may name another file by now.
    if (const ProtectedFile* match = protected_match(report.file.id(), protected_files)) {
        report.file.close();
        return refuse(why, "it is " + match->what);
    }
    // The last report is written over from its start, and cut after the
    // new header: a cut to nothing would make some file systems (ext4)
    // write the new report out at its close, which costs a small run more
    // than its whole walk. An empty or new file needs no cut.
    std::uint64_t length = 0;
    if (!created && !report.file.size(length)) {
        const std::string reason = path + ": " + os::last_error_text();
        report.file.close();
        return refuse(why, reason);
    }

    report.path = path;
    if (!report.buffer) report.buffer = std::make_unique_for_overwrite<ReportBuffer>();
    report.longest_line = longest_report_line(config);
    report.buffered = report.buffer_start = 0;
    report.bytes_put = report.bytes_on_disk = 0;
    report.failed = false;
    report.failure.clear();
    const std::string header = report_header(config);
    put(report, header);
    if (!flush_buffer(report) || (length > header.size() && !report.file.truncate(header.size()))) {
        const std::string reason = report.failed ? report.failure : path + ": " + os::last_error_text();
        // Nothing of the last report is left to pass for this run's.
        if (length > 0) (void)report.file.truncate(0);
        report.file.close();
        return refuse(why, reason);
    }
    // The lines are put where their file offsets fall in the buffer, so
    // that every later write ends at a multiple of kReportBufferSize.
    report.buffered = report.buffer_start = header.size() % kReportBufferSize;
    report.lines_on_disk = 0;
    report.bytes_put = report.bytes_on_disk = 0;
    report.line_ends.clear();
    report.first_line_end = 0;
    return true;
}

void write_report_line(Report& report, const RunConfig& config, UserView user) {
    if (!report.file.is_open() || report.failed) return;
    if (kReportBufferSize - report.buffered < report.longest_line) {
        // Near the end of the buffer: the line may go out in two writes.
        report.line.clear();
        append_report_line(report.line, config, user);
        report.line_ends.push_back(report.bytes_put + report.line.size());
        put(report, report.line);
        return;
    }
    const std::size_t length = format_report_line(report.buffer->bytes.data() + report.buffered, config, user);
    report.buffered += length;
    report.bytes_put += length;
    report.line_ends.push_back(report.bytes_put);
    if (report.buffered == kReportBufferSize) flush_buffer(report);
}

bool close_report(Report& report) {
    if (!report.file.is_open()) return !report.failed;
    flush_buffer(report);
    if (!report.file.close() && !report.failed) {
        report.failed = true;
        report.failure = report.path + ": " + os::last_error_text();
    }
    return !report.failed;
}

}  // namespace tally

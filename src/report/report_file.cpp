#include "report/report_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/fast_bytes.h"
#include "report/number_text.h"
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

// The caller's name, right-aligned in the 25 columns that end at end
// (blank in the template, which after_name is the rest of) and cut at a
// NUL. Whoever views the report gets the name as text only: a byte below
// 0x20 or 0x7F would be a control there (an ESC sequence, a line end), and
// is written as '.'. Bytes from 0x80 up are CP437 letters and stay.
// Without a branch per byte: the record's first 32 bytes are shown, put
// where the name's first byte goes, and the line after the name's columns
// is put back from the template (it has more than 32 bytes there). The
// name's length (as UserView::name gives it) is read from the same bytes.
void put_name(char* end, const char* after_name, UserView user) {
    using namespace fast_bytes::report_name;
    static_assert(kRecordSize >= 32 && kNameOffset == 0 && kNameSize < 32);
    Bytes16 first;
    Bytes16 second;
    std::memcpy(&first, user.data(), sizeof first);
    std::memcpy(&second, user.data() + sizeof first, sizeof second);
    const auto length = static_cast<std::size_t>(
        std::countr_zero(nul_bits(first) | nul_bits(second) << 16 | std::uint32_t{1} << kNameSize));
    first = controls_as_dots(first);
    second = controls_as_dots(second);
    char* const start = end - length;
    std::memcpy(start, &first, sizeof first);
    std::memcpy(start + sizeof first, &second, sizeof second);
    std::memcpy(end, after_name, 32);
}

// A count right-aligned in its five blank columns. One of five digits
// fills them and leaves no blank before it.
void put_count(char* end, std::uint16_t count) {
    if (count >= 10000) [[unlikely]] {
        number_text::put_digits_before(end, count);
        return;
    }
    number_text::put_digits_into_blanks(end, count);
}

// Kilobytes right-aligned in the blank columns that end at end: nine or
// more, and the widest figure ("-2097152") takes eight.
void put_kilobytes(char* end, std::int32_t value) {
    char* const digits = number_text::put_digits_into_blanks(end, number_text::magnitude(value));
    if (value < 0) digits[-1] = '-';
}

// Where the report's lock lies: past any report, so that where locks are
// mandatory (Windows) it keeps nobody from reading the lines.
constexpr std::uint64_t kReportLockOffset = std::uint64_t{1} << 40;

const ProtectedFile* protected_match(const os::FileId& id, const std::vector<ProtectedFile>& protected_files) {
    if (id == os::FileId{}) return nullptr;
    for (const ProtectedFile& file : protected_files)
        if (file.id == id) return &file;
    return nullptr;
}

bool refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

}  // namespace

namespace {

// Line 5's inside: the first row of the columns' headings.
std::string first_headings(const RunConfig& config) {
    auto c = [&config](int n) -> const ColourCode& { return colour_code(config, n); };
    std::string headings;
    append_spaces(headings, 25);
    headings += c(8) + " Num   ";
    headings += c(9) + " Num   ";
    headings += c(10) + "Ratio ";
    headings += c(11) + " 1K Bytes ";
    headings += c(12) + " 1K Bytes ";
    headings += c(13) + " Byte Ratio";
    headings += c(5) + " ";
    return headings;
}

// Line 6's inside: the second row.
std::string second_headings(const RunConfig& config) {
    auto c = [&config](int n) -> const ColourCode& { return colour_code(config, n); };
    std::string headings = " ";
    headings += c(7) + "Callers Name            ";
    headings += c(8) + "Uplds  ";
    headings += c(9) + "Dnlds  ";
    headings += c(10) + "(D/U) ";
    headings += c(11) + "   Upld   ";
    headings += c(12) + "  Dnld    ";
    headings += c(13) + "   (D/U)";
    headings += c(5) + "    ";
    return headings;
}

}  // namespace

std::string report_header(const RunConfig& config) {
    const ColourCode& c4 = colour_code(config, 4);
    const ColourCode& c5 = colour_code(config, 5);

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
    title += colour_code(config, 6);
    title += kReportTitle;
    title += c5;
    append_spaces(title, 13);
    out += framed(title);

    out += blank;
    out += framed(first_headings(config));
    out += framed(second_headings(config));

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

ReportLineTemplate make_report_line_template(const RunConfig& config) {
    ReportLineTemplate line;
    std::string& out = line.bytes;
    auto c = [&config](int n) -> const ColourCode& { return colour_code(config, n); };
    auto blank = [&out](std::size_t columns) { out.append(columns, ' '); };
    out += c(7);
    blank(kNameSize);
    line.name_end = out.size();
    blank(1);
    out += c(8);
    blank(5);
    line.uploads_end = out.size();
    blank(2);
    out += c(9);
    blank(5);
    line.downloads_end = out.size();
    blank(2);
    out += c(10);
    line.count_ratio = out.size();
    blank(6);
    out += c(11);
    blank(2 + 7);
    line.upload_kb_end = out.size();
    blank(1);
    out += c(12);
    blank(1 + 8);
    line.download_kb_end = out.size();
    blank(1);
    out += c(13);
    blank(1);
    line.byte_ratio = out.size();
    blank(12);
    out += kLineEnd;
    return line;
}

std::size_t format_report_line(char* out, const ReportLineTemplate& line, UserView user) {
    const std::size_t size = line.bytes.size();
    // A line is bytes with their length, never a C string.
    std::memcpy(out, line.bytes.data(), size);  // NOLINT(bugprone-not-null-terminated-result)
    put_name(out + line.name_end, line.bytes.data() + line.name_end, user);
    const std::uint16_t uploads = user.uploads();
    const std::uint16_t downloads = user.downloads();
    put_count(out + line.uploads_end, uploads);
    put_count(out + line.downloads_end, downloads);

    // The ratios are cut to their columns or padded with blanks to them.
    char text[16];
    std::memset(text, ' ', sizeof text);
    number_text::put_count_ratio(text, uploads, downloads);
    std::memcpy(out + line.count_ratio, text, 6);

    const std::int32_t uploaded = mbf_to_long(user.total_bytes_uploaded());
    const std::int32_t downloaded = mbf_to_long(user.total_bytes_downloaded());
    // Kilobytes divided toward zero, as C division does; of all the
    // figures only these can need a column more (-2097152 from a total
    // below zero), and then the rest of the line moves on by one.
    const std::int32_t upload_kb = uploaded / 1024;
    std::size_t wider = 0;
    if (upload_kb <= -1000000) [[unlikely]] {
        wider = 1;
        std::memcpy(out + line.upload_kb_end + 1, line.bytes.data() + line.upload_kb_end, size - line.upload_kb_end);
    }
    put_kilobytes(out + line.upload_kb_end + wider, upload_kb);
    put_kilobytes(out + line.download_kb_end + wider, downloaded / 1024);

    std::memset(text, ' ', sizeof text);
    number_text::put_byte_ratio(text, uploaded, downloaded);
    std::memcpy(out + line.byte_ratio + wider, text, 12);
    return size + wider;
}

// Lines whose last byte has reached the file are on disk.
void Report::count_lines_on_disk() {
    while (first_line_end_ < line_ends_.size() && line_ends_[first_line_end_] <= bytes_on_disk_) {
        ++first_line_end_;
        ++lines_on_disk_;
    }
    if (first_line_end_ == line_ends_.size()) {
        line_ends_.clear();
        first_line_end_ = 0;
    }
}

bool Report::flush_buffer() {
    if (failed_) return false;
    if (buffered_ == buffer_start_) return true;
    std::size_t done = 0;
    const bool written = file_.write_all(buffer_->bytes.data() + buffer_start_, buffered_ - buffer_start_, &done);
    bytes_on_disk_ += done;
    buffered_ = buffer_start_ = 0;
    count_lines_on_disk();
    if (!written) {
        failed_ = true;
        failure_ = path_ + ": " + os::last_error_text();
    }
    return written;
}

// Fully buffered, as a stream would be: the file is written in blocks
// that end at multiples of kReportBufferSize (whole pages of the file,
// which the kernel takes fastest), and the rest at the close.
void Report::put(std::string_view bytes) {
    while (!bytes.empty() && !failed_) {
        const std::size_t n = std::min(bytes.size(), kReportBufferSize - buffered_);
        std::memcpy(buffer_->bytes.data() + buffered_, bytes.data(), n);
        buffered_ += n;
        bytes_put_ += n;
        bytes.remove_prefix(n);
        if (buffered_ == kReportBufferSize) flush_buffer();
    }
}

bool Report::open(const RunConfig& config, const std::string& path_in_use,
                  const std::vector<ProtectedFile>& protected_files, std::string& why) {
    // Resolved once: the file a link names is the report, and from here on
    // nothing swapped in at that path is followed.
    std::string path;
    if (!os::resolve_path(path_in_use, path)) {
        const std::string reason = path_in_use + ": " + os::last_error_text();
        // A loop of links leads somewhere no more than a dangling link, but
        // the system's own word for it is the true one.
        if (os::is_symbolic_link(path_in_use) && os::inspect_path(path_in_use).why.empty())
            return refuse(why, path_in_use + " is a link to nothing");
        return refuse(why, reason);
    }
    const os::PathInfo info = os::inspect_path(path);
    if (info.kind == os::PathKind::DIRECTORY) return refuse(why, path + " is a folder");
    if (info.kind == os::PathKind::OTHER) return refuse(why, path + " is not a regular file");
    if (const ProtectedFile* match = protected_match(info.id, protected_files))
        return refuse(why, "it is " + match->what);

    bool created = false;
    if (!file_.open_regular_for_rewriting(path, created)) return refuse(why, path + ": " + os::last_error_text());
    path_ = path;
    created_ = created;
    // Checked again on what was opened: the path may name another file by now.
    if (const ProtectedFile* match = protected_match(file_.id(), protected_files)) {
        abandon();
        return refuse(why, "it is " + match->what);
    }
    // Two runs writing one report (a LOCAL preview while the night's run
    // goes) would cut and overwrite each other's lines: the first holds it
    // locked, far past anything written, and the second is refused.
    if (file_.lock_range(kReportLockOffset, 1, 0) != os::LockResult::LOCKED) {
        abandon();
        return refuse(why, "another Tally run is writing this report");
    }
    length_before_ = 0;
    if (!created && !file_.size(length_before_)) {
        const std::string reason = path + ": " + os::last_error_text();
        abandon();
        return refuse(why, reason);
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<ReportBuffer>();
    line_template_ = make_report_line_template(config);
    longest_line_ = longest_report_line(config);
    header_ = report_header(config);
    started_ = false;
    return true;
}

bool Report::start(std::string& why) {
    buffered_ = buffer_start_ = 0;
    bytes_put_ = bytes_on_disk_ = 0;
    failed_ = false;
    failure_.clear();
    put(header_);
    // The last report is written over from its start, and cut after the
    // new header: a cut to nothing would make some file systems (ext4)
    // write the new report out at its close, which costs a small run more
    // than its whole walk. An empty or new file needs no cut.
    const std::uint64_t length = length_before_;
    if (!flush_buffer() || (length > header_.size() && !file_.truncate(header_.size()))) {
        const std::string reason = failed_ ? failure_ : path_ + ": " + os::last_error_text();
        // Nothing of the last report is left to pass for this run's.
        if (length > 0) (void)file_.truncate(0);
        file_.close();
        return refuse(why, reason);
    }
    started_ = true;
    // The lines are put where their file offsets fall in the buffer, so
    // that every later write ends at a multiple of kReportBufferSize.
    buffered_ = buffer_start_ = header_.size() % kReportBufferSize;
    lines_on_disk_ = 0;
    bytes_put_ = bytes_on_disk_ = 0;
    line_ends_.clear();
    first_line_end_ = 0;
    return true;
}

void Report::abandon() {
    if (!file_.is_open() || started_) return;
    const os::FileId id = file_.id();
    file_.close();
    // A report this run created, and only that file: a refused run leaves
    // no empty report where there was none.
    if (created_ && !os::is_symbolic_link(path_) && os::inspect_path(path_).id == id) (void)os::remove_file(path_);
}

// The caller line of user, made in line_ and put count times, wherever the
// buffer's end cuts it.
void Report::put_line_made_aside(UserView user, std::size_t count) {
    line_.resize(longest_line_);
    line_.resize(format_report_line(line_.data(), line_template_, user));
    for (std::size_t i = 0; i < count && !failed_; ++i) {
        line_ends_.push_back(bytes_put_ + line_.size());
        put(line_);
    }
}

void Report::write_line(UserView user) {
    if (!file_.is_open() || failed_) return;
    if (kReportBufferSize - buffered_ < longest_line_) {
        // Near the end of the buffer: the line may go out in two writes.
        put_line_made_aside(user, 1);
        return;
    }
    const std::size_t length = format_report_line(buffer_->bytes.data() + buffered_, line_template_, user);
    buffered_ += length;
    bytes_put_ += length;
    line_ends_.push_back(bytes_put_);
    if (buffered_ == kReportBufferSize) flush_buffer();
}

void Report::write_lines(UserView user, std::size_t count) {
    if (count == 1) {
        write_line(user);
        return;
    }
    if (count == 0 || !file_.is_open() || failed_) return;
    put_line_made_aside(user, count);
}

bool Report::close() {
    if (!file_.is_open()) return !failed_;
    flush_buffer();
    if (!file_.close() && !failed_) {
        failed_ = true;
        failure_ = path_ + ": " + os::last_error_text();
    }
    return !failed_;
}

}  // namespace tally

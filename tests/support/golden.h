#pragma once

// What the board's users depend on, as literal bytes: the report header
// and a caller's record at its offsets. Expected values come from here,
// never from the code under test or from the production constants.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally::test {

// The header of a report whose ten colour codes are empty: 569 bytes.
// Seven lines of 79 columns (a frame of 0xC9 0xCD 0xBB 0xBA 0xC8 0xBC
// around 77 columns, 0xCD drawn 77 times at the top and the bottom), then
// an empty line; CR LF line ends.
inline constexpr std::string_view kPlainReportHeader =
    "\xC9"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBB\r\n"
    "\xBA" "                                                                             " "\xBA\r\n"
    "\xBA" "             Tally PCBoard 14.x Upload / Download Manager Report             " "\xBA\r\n"
    "\xBA" "                                                                             " "\xBA\r\n"
    "\xBA" "                          Num    Num   Ratio  1K Bytes  1K Bytes  Byte Ratio " "\xBA\r\n"
    "\xBA" " Callers Name            Uplds  Dnlds  (D/U)    Upld     Dnld       (D/U)    " "\xBA\r\n"
    "\xC8"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBC\r\n"
    "\r\n";

// The same header with the codes C4..C13 set to "@X04".."@X13" (each
// names itself): 681 bytes.
inline constexpr std::string_view kCodedReportHeader =
    "@X04\xC9"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBB\r\n"
    "\xBA" "@X05                                                                             @X04" "\xBA\r\n"
    "\xBA" "@X05             @X06Tally PCBoard 14.x Upload / Download Manager Report@X05             @X04" "\xBA\r\n"
    "\xBA" "@X05                                                                             @X04" "\xBA\r\n"
    "\xBA" "@X05                         @X08 Num   @X09 Num   @X10Ratio "
           "@X11 1K Bytes @X12 1K Bytes @X13 Byte Ratio@X05 @X04" "\xBA\r\n"
    "\xBA" "@X05 @X07Callers Name            @X08Uplds  @X09Dnlds  @X10(D/U) "
           "@X11   Upld   @X12  Dnld    @X13   (D/U)@X05    @X04" "\xBA\r\n"
    "\xC8"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
        "\xBC\r\n"
    "\r\n";

// The codes of kCodedReportHeader, C4 first.
inline const std::vector<std::string> kCodedReportHeaderCodes = {"@X04", "@X05", "@X06", "@X07", "@X08",
                                                                 "@X09", "@X10", "@X11", "@X12", "@X13"};

// kCodedReportHeader with other codes in the places of "@X04".."@X13"
// (missing ones empty): the header as the report must write it for them.
inline std::string report_header_with(const std::vector<std::string>& codes) {
    std::string header;
    for (std::size_t at = 0; at < kCodedReportHeader.size();) {
        if (kCodedReportHeader.compare(at, 2, "@X") == 0) {
            const std::size_t index = static_cast<std::size_t>((kCodedReportHeader[at + 2] - '0') * 10 +
                                                               (kCodedReportHeader[at + 3] - '0') - 4);
            if (index < codes.size()) header += codes[index];
            at += 4;
        } else {
            header += kCodedReportHeader[at++];
        }
    }
    return header;
}

// A caller's 400-byte record as the board stores it, every field at its
// offset (numbers little-endian, byte totals as MBF doubles):
//     0..24   name "SAMPLE CALLER", padded with blanks
//   107       security level 20                     14
//   111..112  uploads 10                            0A 00
//   113..114  downloads 45                          2D 00
//   208..215  total bytes downloaded 5,242,880      00 00 00 00 00 00 20 97
//   216..223  total bytes uploaded 1,048,576        00 00 00 00 00 00 00 95
// and filler in every other byte. A report line of it (rule 20 -> 10 by
// files, 3:1) is kGoldenRecordReportLine.
inline std::string golden_record(char filler = '\xEE') {
    std::string record(400, filler);
    record.replace(0, 25, "SAMPLE CALLER            ");
    record[107] = '\x14';
    record.replace(111, 2, "\x0A\x00", 2);
    record.replace(113, 2, "\x2D\x00", 2);
    record.replace(208, 8, "\x00\x00\x00\x00\x00\x00\x20\x97", 8);
    record.replace(216, 8, "\x00\x00\x00\x00\x00\x00\x00\x95", 8);
    return record;
}

// The golden record's line in a report without colour codes: name, 10
// uploads, 45 downloads, 4.5:1, 1,024 KB up, 5,120 KB down, 5.0:1.
inline constexpr std::string_view kGoldenRecordReportLine =
    "SAMPLE CALLER            " " " "   10" "  " "   45" "  " "4.5:1 " "  " "   1024" " " " " "    5120" " " " "
    "5.0:1       " "\r\n";

}  // namespace tally::test

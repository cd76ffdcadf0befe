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

}  // namespace tally::test

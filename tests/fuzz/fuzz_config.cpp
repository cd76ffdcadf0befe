// The ratio configuration loader on arbitrary file contents: it must load
// every file, keep at most ten rules, give the same configuration on a
// second load, and agree with a plain reading of the format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "config_model.h"
#include "fuzz_support.h"

namespace {

using namespace tally;

std::string describe(const RunConfig& config) {
    std::string text = "board " + fuzz::printable(config.board_config_path) + "\nflag " +
                       std::to_string(static_cast<unsigned char>(config.report_flag)) + "\nreport " +
                       fuzz::printable(config.report_path) + "\n";
    for (const ColourCode& code : config.colour_codes) text += "colour " + fuzz::printable(code) + "\n";
    text += "rules " + std::to_string(config.rule_count) + "\n";
    for (std::size_t i = 0; i <= kMaxRules && i < kRuleSlots; ++i) {
        const RatioRule& rule = config.rules[i];
        text += "  " + std::to_string(rule.good_level) + " " + std::to_string(rule.bad_level) + " " +
                std::to_string(static_cast<unsigned char>(rule.kind)) + " " + std::to_string(rule.limit) + " " +
                std::to_string(rule.minimum) + "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::scratch_folder() + "/TALLY.CFG";
    fuzz::write_file(path, bytes);

    // The line reader, across its buffer refills, against the plain split.
    const std::vector<std::string> expected_lines = fuzz::model_lines(bytes);
    LineReader reader;
    FUZZ_CHECK(open_line_reader(reader, path), path);
    std::vector<std::string> lines;
    std::string line;
    while (read_config_line(reader, line)) {
        lines.push_back(line);
        FUZZ_CHECK(lines.size() <= expected_lines.size(), "more lines than the file holds");
    }
    FUZZ_CHECK(!read_config_line(reader, line), "the end of the file stays the end");
    FUZZ_CHECK(lines == expected_lines, std::to_string(lines.size()) + " lines read, " +
                                            std::to_string(expected_lines.size()) + " expected");

    RunConfig first;
    FUZZ_CHECK(load_config(path, first), "an existing file always loads");
    FUZZ_CHECK(first.rule_count <= kMaxRules, describe(first));
    for (std::size_t slot = kMaxRules; slot < kRuleSlots; ++slot)
        FUZZ_CHECK(first.rules[slot] == RatioRule{}, "slot " + std::to_string(slot) + " is beyond the loader");
    FUZZ_CHECK(first.users_path.empty(), "users_path is not the loader's");

    // A second load, over a configuration that holds something else
    // already, gives the same configuration.
    RunConfig second;
    second.board_config_path = "OLD";
    second.report_flag = 'Y';
    second.colour_codes[9] = "@X0F";
    second.rule_count = 7;
    second.rules[3] = RatioRule{1, 2, 'F', 3, 4};
    second.users_path = "OLD USERS";
    FUZZ_CHECK(load_config(path, second), "the second load");
    FUZZ_CHECK(second == first, "first load:\n" + describe(first) + "second load:\n" + describe(second));

    const RunConfig expected = fuzz::model_config(bytes);
    FUZZ_CHECK(first == expected, "loaded:\n" + describe(first) + "expected:\n" + describe(expected));

    // The numbers of the rule section, on every line, in both widths.
    for (const std::string& text : lines) {
        const std::uint64_t number = fuzz::model_decimal(text);
        FUZZ_CHECK(parse_decimal_16(text) == static_cast<std::uint16_t>(number & 0xFFFF), fuzz::printable(text));
        FUZZ_CHECK(parse_decimal_32(text) == static_cast<std::uint32_t>(number & 0xFFFFFFFFu), fuzz::printable(text));
    }
    return 0;
}

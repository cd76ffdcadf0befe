// The ratio configuration loader on arbitrary file contents: it must load
// every file whose lines it reads are within the line limit and refuse the
// others, keep at most ten rules, give the same configuration on a second
// load, and agree with a plain reading of the format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_notes.h"
#include "config/line_reader.h"
#include "config/ratio_config.h"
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

    // The line reader, across its buffer refills, against the plain split:
    // every line up to the first one that is too long, which is refused.
    const std::vector<std::string> all_lines = fuzz::model_lines(bytes);
    const std::size_t first_long = fuzz::model_first_long_line(all_lines);
    const std::vector<std::string> expected_lines(
        all_lines.begin(), first_long == std::string::npos ? all_lines.end() : all_lines.begin() + static_cast<std::ptrdiff_t>(first_long));
    const std::string expected_failure =
        first_long == std::string::npos ? std::string() : fuzz::model_long_line_reason(first_long, path);
    LineReader reader;
    FUZZ_CHECK(open_line_reader(reader, path), path);
    std::vector<std::string> lines;
    std::string line;
    while (read_config_line(reader, line)) {
        lines.push_back(line);
        FUZZ_CHECK(lines.size() <= expected_lines.size(), "more lines than the file holds");
        FUZZ_CHECK(line.size() <= kMaxConfigLineBytes, "a line over the limit");
    }
    FUZZ_CHECK(!read_config_line(reader, line), "the end of the file stays the end");
    FUZZ_CHECK(lines == expected_lines, std::to_string(lines.size()) + " lines read, " +
                                            std::to_string(expected_lines.size()) + " expected");
    FUZZ_CHECK(reader.failure == expected_failure, reader.failure + " / " + expected_failure);

    // The loader refuses the file when it reads a line that is too long,
    // and names the first one.
    const bool readable = first_long == std::string::npos || first_long >= fuzz::model_lines_read(all_lines);
    RunConfig first;
    std::string why;
    const bool loaded = load_config(path, first, why);
    FUZZ_CHECK(loaded == readable, (loaded ? "loaded" : "refused: " + why));
    if (!loaded) {
        FUZZ_CHECK(why == expected_failure, why + " / " + expected_failure);
        FUZZ_CHECK(first == RunConfig{}, "a refused load changed the configuration");
        ConfigNotes notes;
        FUZZ_CHECK(!load_config(path, first, notes, why), "the load with notes took what the other refused");
        return 0;
    }
    ConfigNotes notes;
    RunConfig noted;
    FUZZ_CHECK(load_config(path, noted, notes, why), "the load with notes refused: " + why);
    FUZZ_CHECK(noted == first, "the notes changed the configuration");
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
    FUZZ_CHECK(load_config(path, second, why), "the second load");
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

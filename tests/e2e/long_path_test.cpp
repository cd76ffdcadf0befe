// A board deep in the file system: every file of the run (both
// configurations, the users file, the report, the journal and its lock)
// lies in a folder whose absolute path is longer than the 260 characters
// that Windows allows a path without its long form, or much longer.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

const std::vector<Caller> kCallers = {
    {"SYSOP", 110, 0, 0, 0, 0}, {"BAD CALLER", 20, 1, 9, 0, 0}, {"GOOD CALLER", 10, 9, 1, 0, 0}};

std::uint8_t level_of(const std::string& users, std::size_t record) {
    return static_cast<std::uint8_t>(users.at(record * 400 + 107));
}

// A folder below base whose absolute path is at least length characters.
std::string deep_folder(const std::string& base, std::size_t length) {
    std::string folder = base;
    for (int i = 1; folder.size() < length; ++i)
        folder += "/folder " + std::to_string(i) + " of a board that lies deep below the sysop's home";
    make_folder(folder);
    return folder;
}

struct DeepCase {
    const char* name;
    std::size_t length;
    bool drive_given;  // --drive C=FOLDER, or the drive found from the configuration's folder
};

void PrintTo(const DeepCase& c, std::ostream* out) {
    *out << c.name;
}

class DeepBoard : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepBoard, LocalAdjustAndUndoRunWithTheirReportAndJournal) {
    TempDir dir;
    const std::string c = deep_folder(dir.path(), GetParam().length);
    ASSERT_GT(c.size(), GetParam().length - 1);
    make_folder(c + "/PCB/MAIN");
    write_file(c + "/PCB/TALLY.CFG",
               ratio_config_text("C:\\PCB\\PCBOARD.DAT", "Y", "C:\\PCB\\TALLY.RPT", {}, {{"20", "10", "F", "3", "0"}}));
    write_file(c + "/PCB/PCBOARD.DAT", board_config_text("C:\\PCB\\MAIN\\USERS"));
    const std::string users = users_file_bytes(kCallers);
    write_file(c + "/PCB/MAIN/USERS", users);
    // The run starts in a short folder: no system keeps a current folder
    // this long.
    std::vector<std::string> args;
    if (GetParam().drive_given) args = {"--drive", "C=" + c};
    args.push_back(c + "/PCB/TALLY.CFG");

    const RunResult local = run_tallyman(args, dir.path());
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.err, "");
    EXPECT_NE(local.out.find("BAD CALLER               Bad Ratio (Security Adjusted)"), std::string::npos) << local.out;
    EXPECT_EQ(read_file(c + "/PCB/MAIN/USERS"), users);
    const std::string report = read_file(c + "/PCB/TALLY.RPT");
    EXPECT_NE(report.find("BAD CALLER"), std::string::npos);
    // The system's long form (\\?\) is for its calls, never for the sysop.
    EXPECT_EQ(local.out.find("\\\\?\\"), std::string::npos) << local.out;

    args.push_back("/ADJUST");
    const RunResult adjust = run_tallyman(args, dir.path());
    ASSERT_EQ(adjust.status, 0) << adjust.err;
    EXPECT_EQ(adjust.err, "");
    EXPECT_EQ(adjust.out.find("\\\\?\\"), std::string::npos) << adjust.out;
    const std::string adjusted = read_file(c + "/PCB/MAIN/USERS");
    EXPECT_EQ(level_of(adjusted, 0), 110);
    EXPECT_EQ(level_of(adjusted, 1), 10);
    EXPECT_EQ(level_of(adjusted, 2), 20);
    EXPECT_EQ(read_file(c + "/PCB/TALLY.RPT"), report) << "the same moves, the same report";
    const std::string journal = read_file(c + "/PCB/MAIN/USERS.TLJ");
    EXPECT_NE(journal.find("BAD CALLER"), std::string::npos) << journal;
    EXPECT_FALSE(exists(c + "/PCB/MAIN/USERS.TLN")) << "the new journal took its name";

    args.back() = "/UNDO";
    const RunResult undo = run_tallyman(args, dir.path());
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(read_file(c + "/PCB/MAIN/USERS"), users) << "every move put back";
}

INSTANTIATE_TEST_SUITE_P(LongPaths, DeepBoard,
                         ::testing::Values(DeepCase{"Over260WithTheDriveGiven", 261, true},
                                           DeepCase{"Over420WithTheDriveGiven", 421, true},
                                           DeepCase{"Over420WithTheDriveFound", 421, false},
                                           DeepCase{"Over1000WithTheDriveFound", 1001, false}),
                         [](const ::testing::TestParamInfo<DeepCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tally::test

// The plain log of the sample board, line by line, as a sysop's nightly
// job keeps it: the files used, one line per message (each with the
// caller's name, so that grep finds them all), and the summary last.

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

// Both modes run over the same board and must log the same caller lines; only the mode line of the
// header may differ.
TEST(SampleBoard, ThePlainLogGrepsAndEndsWithTheSummary) {
    TempDir dir;
    make_folder(dir.file("PCB/MAIN"));
    // The sample is copied into a temporary folder because the ADJUST run below writes levels
    // back, and that must reach the copy and not the source files.
    write_file(dir.file("PCB/TALLY.CFG"), read_file(std::string(TALLY_SAMPLE_SOURCE) + "/TALLY.CFG"));
    write_file(dir.file("PCB/PCBOARD.DAT"), read_file(std::string(TALLY_SAMPLE_SOURCE) + "/PCBOARD.DAT"));
    write_file(dir.file("PCB/MAIN/USERS"), read_file(TALLY_SAMPLE_USERS));
    const std::string folder = dir.path();
    // The run is given a relative path but logs full ones, so the expected header is built from
    // the temporary folder's path.
    const std::string log_head = "Tally Upload/Download Ratio Manager\n"
                                 "LOCAL mode: the users file is not changed\n"
                                 "Users file: " + as_shown_path(folder + "/PCB/MAIN/USERS") + "\n"
                                 "Report: " + as_shown_path(folder + "/PCB/TALLY.RPT") + "\n";
    // Fourteen lines for twelve callers: ROBERT HAYES and GARY PETERSON have two each. The four
    // "Bad Ratio (Security Adjusted)" lines are the summary's moves down, the three "Good Ratio
    // (Security Adjusted)" lines its moves up. A caller without a message is the bare name, with
    // no padding after it.
    const std::string lines = "DAVID MORGAN\n"
                              "SUSAN KELLY              Previous Good Ratio (Nothing Done)\n"
                              "ROBERT HAYES             Bad Ratio (Security Adjusted)\n"
                              "ROBERT HAYES             Previous Good Ratio (Nothing Done)\n"
                              "GARY PETERSON            Bad Ratio (Security Adjusted)\n"
                              "GARY PETERSON            Bad Ratio (Security Adjusted)\n"
                              "LINDA CHAPMAN            Good Ratio (Security Adjusted)\n"
                              "MARTHA JENKINS           Good Ratio (Security Adjusted)\n"
                              "KEVIN BRADSHAW           Previous Bad Ratio (Nothing Done)\n"
                              "TOM WALLACE              Previous Good Ratio (Nothing Done)\n"
                              "JAMES O'CONNOR\n"
                              "STEVEN ROURKE            Bad Ratio (Security Adjusted)\n"
                              "ANGELA FORD              Good Ratio (Security Adjusted)\n"
                              "WAYNE DOUGLAS            Previous Bad Ratio (Nothing Done)\n";
    // LOCAL has to come first: it leaves the levels alone, so ADJUST starts from the same ones.
    // After an ADJUST the moved callers would get other messages.
    RunResult local = run_tallyman({"PCB/TALLY.CFG"}, folder, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.err, "");
    EXPECT_EQ(local.out, log_head + lines + "Done: 12 callers, 4 moves down, 3 moves up, 0 left alone\n");

    RunResult adjust = run_tallyman({"PCB/TALLY.CFG", "/ADJUST"}, folder, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(adjust.status, 0) << adjust.err;
    std::string adjust_head = log_head;
    // The text searched for must match the header above exactly; if it were not found, replace
    // would throw std::out_of_range.
    adjust_head.replace(adjust_head.find("LOCAL mode: the users file is not changed"),
                        std::string("LOCAL mode: the users file is not changed").size(),
                        "ADJUST mode: changed levels are written back");
    EXPECT_EQ(adjust.out, adjust_head + lines + "Done: 12 callers, 4 moves down, 3 moves up, 0 left alone\n");
}

}  // namespace
}  // namespace tally::test

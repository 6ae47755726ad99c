// Guards coilsize: per-frame statistics of an output file, its messages and exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

const char* const tableHeader = "Time, RoG, EndToEnd, Contour\n";

// An output file's head: the collision-scheme line, a structure copy whose closing line is
// followed by `afterClosing`, the line end the simulator adds, and the colours of two masses.
std::string head(const std::string& afterClosing = "") {
    return "meta collision_scheme 1\n"
           "meta temperature_Celsius 25\n"
           "structure {\n"
           "  time_step 1e-09\n"
           "  mass a 1 0 0 0\n"
           "  mass b 1 3 4 0\n"
           "}\n" +
           afterClosing + "\nMassColors\n1\n1\n";
}

const std::string frame1 = "\nTime 1e-06\n0 0 0\n3 4 0\n";
const std::string frame2 = "\nTime 2e-06\n0 0 0\n0 0 2\n";

testutil::ProcessResult coilsize(const std::string& input) {
    return testutil::run({testutil::program("coilsize")}, input);
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(Coilsize, PrintsOneLinePerFrame) {
    const struct {
        const char* what;
        std::string input;
        std::string table;
    } cases[] = {
        {"one frame", head() + frame1, "1e-06, 2.5, 5, 5\n"},
        {"two frames", head() + frame1 + frame2, "1e-06, 2.5, 5, 5\n2e-06, 1, 2, 2\n"},
        {"no frames", head() + "\n", ""},
        {"one point", head() + "\nTime 0\n1 2 3\n", "0, 0, -1, -1\n"},
        {"no points", head() + "\nTime 5\n\nTime 6\n1 1 1\n", "5, -1, -1, -1\n6, 0, -1, -1\n"},
        {"text after the closing line", head("notes on the run\n\n  indented notes\n") + frame1,
         "1e-06, 2.5, 5, 5\n"},
        {"closing line with text", "structure {\n} end\nMassColors\n1\n\nTime 1\n0 0 0\n", "1, 0, -1, -1\n"},
        {"carriage returns", crlf(head() + frame1 + frame2), "1e-06, 2.5, 5, 5\n2e-06, 1, 2, 2\n"},
        // 16777217 is no float: it enters as 16777216, so the two points coincide.
        {"single precision", head() + "\nTime 1\n16777217 0 0\n16777216 0 0\n", "1, 0, 0, 0\n"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = coilsize(c.input);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, tableHeader + c.table) << c.what;
    }
}

TEST(Coilsize, MalformedInputFailsWithoutOutput) {
    const std::string noEnd = "Did not find end of structure definition\n";
    const struct {
        const char* what;
        std::string input;
        std::string message;
    } cases[] = {
        {"empty input", "", noEnd},
        {"no closing line", "structure {\n  time_step 1\n", noEnd},
        {"ends after the closing line", "structure {\n}\n",
         "Did not find blank line after structure definition\n"},
        {"no colour list", "structure {\n}\n\nnotes\n",
         "Did not find blank line after structure definition\n"},
        {"ends after the last colour", head(), noEnd},
        {"frame head is no time", head() + "\nTome 1\n0 0 0\n", "Bad Time line: Tome 1\n\n"},
        {"frames not separated", head() + "\nTime 1\n0 0 0\n3 4 0\nTime 2\n1 1 1\n3 4 0\n",
         "Bad Time line: 1 1 1\n\n"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = coilsize(c.input);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
}

TEST(Coilsize, FailedWriteIsReported) {
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/run.out", head() + frame1);
    const testutil::ProcessResult r = testutil::run(
        {"/bin/sh", "-c", "exec \"$0\" < run.out > /dev/full", testutil::program("coilsize")}, "", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Could not write output: No space left on device\n");
}

}  // namespace

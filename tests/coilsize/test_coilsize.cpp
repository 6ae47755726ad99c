// Guards coilsize: per-frame statistics of an output file, its messages and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const char* const tableHeader = "Time, RoG, EndToEnd, Contour\n";

// An output file's head: the collision-scheme line, a structure copy whose closing line is
// followed by `afterClosing`, the line end the simulator adds, and the colour lines, which give
// the number of masses (two by default).
std::string head(const std::string& afterClosing = "", const std::string& colours = "1\n1\n") {
    return "meta collision_scheme 1\n"
           "meta temperature_Celsius 25\n"
           "structure {\n"
           "  time_step 1e-09\n"
           "  mass a 1 0 0 0\n"
           "  mass b 1 3 4 0\n"
           "}\n" +
           afterClosing + "\nMassColors\n" + colours;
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
        {"one point", head("", "1\n") + "\nTime 0\n1 2 3\n", "0, 0, -1, -1\n"},
        {"no points", head("", "") + "\nTime 5\n\nTime 6\n", "5, -1, -1, -1\n6, -1, -1, -1\n"},
        {"text after the closing line", head("notes on the run\n\n  indented notes\n") + frame1,
         "1e-06, 2.5, 5, 5\n"},
        {"closing line with text", "structure {\n} end\nMassColors\n1\n\nTime 1\n0 0 0\n", "1, 0, -1, -1\n"},
        {"carriage returns", crlf(head() + frame1 + frame2), "1e-06, 2.5, 5, 5\n2e-06, 1, 2, 2\n"},
        // White space after the last frame is nothing.
        {"blank lines after the last frame", head() + frame1 + frame2 + "\n\n", "1e-06, 2.5, 5, 5\n2e-06, 1, 2, 2\n"},
        {"white space after the last frame", crlf(head() + frame1) + " \r\n\t\n  ", "1e-06, 2.5, 5, 5\n"},
        {"blank lines after a frame without points", head("", "") + "\nTime 5\n\n\n", "5, -1, -1, -1\n"},
        {"blank lines and no frames", head() + "\n\n\n", ""},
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
        // Blank lines are only nothing at the end.
        {"two lines between frames", head() + frame1 + "\n" + frame2, "Bad Time line: \n\n"},
        {"text after blank lines", head() + frame1 + "\n\n  \nnotes\n", "Bad Time line: \n\n"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = coilsize(c.input);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
}

// A frame cut at the end of the file, or short of a position line anywhere, gets no row: the
// complete frames' rows, then one message per left-out frame, and the failure status.
TEST(Coilsize, IncompleteFramesAreLeftOutAndFail) {
    const std::string rows1 = "1e-06, 2.5, 5, 5\n";
    const std::string rows12 = rows1 + "2e-06, 1, 2, 2\n";
    const std::string cutFrame2 = "Frame 2 (Time 2e-06) ends without a line end: left out\n";
    const struct {
        const char* what;
        std::string input;
        std::string rows;
        std::string message;
    } cases[] = {
        // The simulator ends every line, so a last line without its line end was cut, even where
        // what is left still reads as numbers: 4.96768e-08 cut to 4.96768 or 4 puts a bead metres
        // away.
        {"exponent cut off", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 4.96768", rows1, cutFrame2},
        {"number cut to its first digit", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 4", rows1, cutFrame2},
        {"exponent cut to one digit", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 6.2e-0", rows1, cutFrame2},
        {"exponent cut after its sign", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 6.2e-", rows1, cutFrame2},
        {"exponent cut before its sign", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 6.2e", rows1, cutFrame2},
        {"whole number without its line end", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 6.2e-08", rows1,
         cutFrame2},
        {"carriage return cut off", crlf(head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 6.2e-08"), rows1, cutFrame2},
        {"sign alone", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 -", rows1,
         "Frame 2 (Time 2e-06) has 1 of 2 positions: left out\n"},
        {"not a number cut", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0 na", rows1,
         "Frame 2 (Time 2e-06) has 1 of 2 positions: left out\n"},
        {"two numbers of three", head() + frame1 + "\nTime 2e-06\n0 0 0\n0 0", rows1,
         "Frame 2 (Time 2e-06) has 1 of 2 positions: left out\n"},
        {"cut in the first frame", head() + "\nTime 0\n0 0 0\n3 4 1e-0", "",
         "Frame 1 (Time 0) ends without a line end: left out\n"},
        // Short frames: at the end, right after the time line, and between complete frames.
        {"one position line of two", head() + frame1 + "\nTime 2e-06\n0 0 0\n", rows1,
         "Frame 2 (Time 2e-06) has 1 of 2 positions: left out\n"},
        {"ends after a time line", head() + frame1 + "\nTime 2e-06\n", rows1,
         "Frame 2 (Time 2e-06) has 0 of 2 positions: left out\n"},
        {"time cut", head() + frame1 + "\nTime 2e-0", rows1,
         "Frame 2 (Time 2) has 0 of 2 positions: left out\n"},
        {"short frame in the middle", head() + frame1 + "\nTime 1.5e-06\n0 0 0\n" + frame2, rows12,
         "Frame 2 (Time 1.5e-06) has 1 of 2 positions: left out\n"},
        // The "Time" word cut: no frame head yet, but no bad one either.
        {"time word cut", head() + frame1 + frame2 + "\nTim", rows12,
         "Frame 3 ends inside its Time line: left out\n"},
        {"time word without its number", head() + frame1 + frame2 + "\nTime ", rows12,
         "Frame 3 ends inside its Time line: left out\n"},
        // Without masses only the time line can be cut.
        {"time cut, no masses", head("", "") + "\nTime 5\n\nTime 6e-0", "5, -1, -1, -1\n",
         "Frame 2 (Time 6) ends without a line end: left out\n"},
        {"time without a line end, no masses", head("", "") + "\nTime 5\n\nTime 6e-07", "5, -1, -1, -1\n",
         "Frame 2 (Time 6e-07) ends without a line end: left out\n"},
        {"short frame before blank lines", head() + frame1 + "\nTime 2e-06\n0 0 0\n\n\n", rows1,
         "Frame 2 (Time 2e-06) has 1 of 2 positions: left out\n"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = coilsize(c.input);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, tableHeader + c.rows) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
    // Every left-out frame is named.
    const testutil::ProcessResult two = coilsize(head() + "\nTime 1\n0 0 0\n" + frame2 + "\nTime 3\n0 0 0\n");
    EXPECT_EQ(two.out, tableHeader + std::string("2e-06, 1, 2, 2\n"));
    EXPECT_EQ(
        two.err,
        "Frame 1 (Time 1) has 1 of 2 positions: left out\nFrame 3 (Time 3) has 1 of 2 positions: left out\n");
}

// Frames without end, with the address space capped: the frames held run out of memory.
TEST(Coilsize, FramesBeyondMemoryEndWithAMessage) {
    const std::string command = "{ printf '" + head() +
                                "\\nTime 0\\n'; yes '1 2 3'; } | { ulimit -v 100000; exec '" +
                                testutil::program("coilsize") + "'; }";
    const testutil::ProcessResult r = testutil::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Out of memory: the frames do not fit\n");
    EXPECT_EQ(r.out, "");
}

TEST(Coilsize, FailedWriteIsReported) {
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/run.out", head() + frame1);
    const testutil::ProcessResult r = testutil::run(
        {"/bin/sh", "-c", "exec \"$0\" < run.out > /dev/full", testutil::program("coilsize")}, "", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Could not write output: No space left on device\n");
}

// The whole chain of programs: a generated rod with notes after its closing line, simulated on
// the CPU, read back. The first frame is the straight rod of 11 beads 1e-08 apart.
TEST(Coilsize, ReadsWhatTheSimulatorWrites) {
    const std::string dir = testutil::tempDir();
    const testutil::ProcessResult chain =
        testutil::run({testutil::program("genstrand"), "-chain_length", "0.1"});
    ASSERT_EQ(chain.status, 0);
    testutil::writeFile(dir + "/rod.cfg", chain.out + "Notes on this rod:\n\n  indented note\n");
    const testutil::ProcessResult sim = testutil::run(
        {testutil::program("Zantrel"), "-CPU", "-save", dir + "/rod.out", "5", "2", dir + "/rod.cfg"});
    ASSERT_EQ(sim.status, 0) << sim.out << sim.err;

    const testutil::ProcessResult r = coilsize(testutil::readFile(dir + "/rod.out"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = testutil::lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "Time, RoG, EndToEnd, Contour");
    EXPECT_EQ(lines[1], "0, 3.16228e-08, 1e-07, 1e-07");  // 1e-08 * sqrt((11^2 - 1) / 12)
    const char* const times[] = {"1e-08", "2e-08"};
    for (int f = 0; f < 2; ++f) {
        double time, rog, endToEnd, contour;
        ASSERT_EQ(sscanf(lines[2 + f].c_str(), "%lf, %lf, %lf, %lf", &time, &rog, &endToEnd, &contour), 4)
            << lines[2 + f];
        EXPECT_EQ(lines[2 + f].substr(0, lines[2 + f].find(',')), times[f]);
        // A thermal rod bends a little: its ends come closer, and its contour stays the longer.
        EXPECT_GT(rog, 2.5e-8);
        EXPECT_LT(rog, 3.2e-8);
        EXPECT_GT(endToEnd, 0.9e-7);
        EXPECT_GE(contour, endToEnd);
        EXPECT_LT(contour, 1.1e-7);
    }

    // Blank lines after it change nothing; without its final line end, or cut inside its last
    // exponent, its last frame is left out.
    const std::string text = testutil::readFile(dir + "/rod.out");
    ASSERT_EQ(text.substr(text.size() - 5, 2), "e-") << "a thermal coordinate ends the file";
    const testutil::ProcessResult blank = coilsize(text + "\n\n");
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_EQ(blank.out, r.out);
    for (size_t cut : {1, 2}) {
        const testutil::ProcessResult left = coilsize(text.substr(0, text.size() - cut));
        EXPECT_EQ(left.status, 255) << cut;
        EXPECT_EQ(left.out, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n") << cut;
        EXPECT_EQ(left.err, "Frame 3 (Time 2e-08) ends without a line end: left out\n") << cut;
    }
}

}  // namespace

// Guards the last-frame reader of simulation output files: frame count, last frame, seek
// position, damaged last frames, read errors, line-end and number forms.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outputFile.h"
#include "testutil.h"

namespace {

struct Continued {
    bool ok = false;
    int frames = -99;
    double time = -99.0;
    std::string err;
};

// Masses built like the reader builds them: the last added is the head (index 0).
mass_node* makeMasses(int n) {
    mass_node* masses = nullptr;
    for (int i = 0; i < n; ++i)
        add_mass(&masses, 1, -1, -1, -1, 1, 1, 1);
    return masses;
}

Continued readBack(const std::string& text, mass_node* masses) {
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    Continued c;
    testing::internal::CaptureStderr();
    c.ok = parse_continue(file, masses, &c.frames, &c.time);
    c.err = testing::internal::GetCapturedStderr();
    std::fclose(file);
    return c;
}

// An output file's header for n masses: scheme line, structure copy, empty line, colours.
std::string header(int n, const std::string& structure = "meta x\nstructure {\ntime_step 1e-09\n}\n") {
    std::string text = "meta collision_scheme 1\n" + structure + "\nMassColors\n";
    for (int i = 0; i < n; ++i)
        text += "1\n";
    return text;
}

std::string frame(const std::string& time, const std::vector<std::string>& positions) {
    std::string text = "\nTime " + time + "\n";
    for (const std::string& p : positions)
        text += p + "\n";
    return text;
}

const char* kCoordinates = "parse_continue: Old coordinates improperly read.\n";
const char* kTime = "parse_continue: Line with time was improperly read.\n";

TEST(ParseContinue, ReadsTheLastOf101Frames) {
    std::string text = header(2);
    for (int f = 0; f < 101; ++f) {
        char time[32];
        std::snprintf(time, sizeof time, "%g", f * 1e-7);
        text += frame(time, {std::to_string(f) + " 0 0", "0 " + std::to_string(f) + " 0"});
    }
    text.replace(text.rfind("100 0 0"), 7, "1.5e-08 -2 3.25");
    mass_node* masses = makeMasses(2);
    Continued c = readBack(text, masses);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.frames, 101);
    EXPECT_EQ(c.time, 1e-5);
    EXPECT_EQ(masses->x, 1.5e-08);
    EXPECT_EQ(masses->y, -2);
    EXPECT_EQ(masses->z, 3.25);
    EXPECT_EQ(masses->next->x, 0);
    EXPECT_EQ(masses->next->y, 100);
}

TEST(ParseContinue, TimeIsTheWrittenTextAndMayBeNegative) {
    struct Case {
        std::string lastTime;
        double expected;
    } cases[] = {
        {"2e-07", 2e-07}, {"6.66667e-08", 6.66667e-08}, {"-5", -5.0}, {"-1", -1.0}, {"1e-007", 1e-7},
        {"3.4e38", 3.4e38}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lastTime);
        mass_node* masses = makeMasses(1);
        Continued c = readBack(
            header(1) + frame("0", {"0 0 0"}) + frame("1e-07", {"1 1 1"}) + frame(k.lastTime, {"2 2 2"}),
            masses);
        ASSERT_TRUE(c.ok) << c.err;
        EXPECT_EQ(c.time, k.expected);
        EXPECT_EQ(c.frames, 3);
        EXPECT_EQ(masses->x, 2);
    }
}

// What a killed or disk-full run leaves behind, and other damage: refused with the message of a
// bad frame and the number of whole frames before the damage.
TEST(ParseContinue, DamagedFramesFailWithTheirMessageAndTheCompleteFrames) {
    const std::string two = header(2) + frame("0", {"0 0 0", "1 1 1"}) + frame("1e-07", {"2 2 2", "3 3 3"});
    struct Case {
        const char* what;
        std::string text;
        int masses;
        const char* message;
        int complete;
    } cases[] = {
        {"last frame one line short",
         header(3) + frame("0", {"0 0 0", "1 1 1", "2 2 2"}) + frame("1e-07", {"0 0 0", "1 1 1"}), 3,
         kCoordinates, 1},
        {"cut inside the last number", two.substr(0, two.size() - 3), 2, kCoordinates, 1},
        {"only the final line end missing", two.substr(0, two.size() - 1), 2, kCoordinates, 1},
        {"cut inside a time line", two + "\nTim", 2, kCoordinates, 2},
        {"cut after a time word", two + "\nTime", 2, kTime, 2},
        {"NUL bytes after the last frame", two + std::string(100000, '\0'), 2, kCoordinates, 2},
        {"a line after the last frame", two + "4 4 4\n", 2, kCoordinates, 2},
        {"time line without its line end, no masses", header(0) + frame("0", {}) + "\nTime 1e-07", 0,
         kCoordinates, 1},
        {"ends after a time line", header(1) + frame("0", {"0 0 0"}) + "\nTime 1e-07\n", 1, kCoordinates, 1},
        {"position line with two numbers", header(2) + frame("0", {"0 0 0", "1 1"}), 2, kCoordinates, 0},
        {"position line with a word", header(1) + frame("0", {"0 zero 0"}), 1, kCoordinates, 0},
        {"no time line, one mass", header(1), 1, kCoordinates, 0},
        {"time line without a number", header(1) + frame("0", {"0 0 0"}) + "\nTime\n0 0 0\n", 1, kTime, 1},
        {"time line with a word", header(1) + "\nTime now\n0 0 0\n", 1, kTime, 0},
        // A continued run cannot go on from a time that is not finite.
        {"last time nan", header(1) + frame("0", {"0 0 0"}) + frame("nan", {"1 1 1"}), 1, kTime, 1},
        {"last time -inf", header(1) + frame("-inf", {"1 1 1"}), 1, kTime, 0},
        {"last time beyond the double range", header(1) + frame("0", {"0 0 0"}) + frame("1e999", {"1 1 1"}),
         1, kTime, 1},
        // Finite as a double, infinite in the single precision the simulator takes it in.
        {"last time beyond the float range", header(1) + frame("0", {"0 0 0"}) + frame("1e39", {"1 1 1"}),
         1, kTime, 1},
        {"last time below the float range", header(1) + frame("-3.5e38", {"1 1 1"}), 1, kTime, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Continued c = readBack(k.text, makeMasses(k.masses));
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.err, std::string(k.message) + "parse_continue: The file holds " +
                             std::to_string(k.complete) + " complete frames before the damage.\n");
        EXPECT_EQ(c.frames, -99);
        EXPECT_EQ(c.time, -99.0);
    }

    // The masses read before the failure keep their new positions.
    mass_node* masses = makeMasses(2);
    readBack(header(2) + frame("0", {"4 5 6"}), masses);
    EXPECT_EQ(masses->x, 4);
    EXPECT_EQ(masses->next->x, -1);
}

// White space may follow the last frame; the caller learns where that frame ends.
TEST(ParseContinue, WhiteSpaceAfterTheLastFrameIsAcceptedAndLocated) {
    const std::string text = header(1) + frame("0", {"0 0 0"}) + frame("1e-07", {"1 2 3"});
    for (const std::string& tail : {std::string(), std::string("\n"), std::string(" \t\r\n\n  ")}) {
        FILE* file = std::tmpfile();
        const std::string whole = text + tail;
        std::fwrite(whole.data(), 1, whole.size(), file);
        std::rewind(file);
        mass_node* masses = makeMasses(1);
        int frames = 0;
        double time = 0;
        off_t end = 0;
        EXPECT_TRUE(parse_continue(file, masses, &frames, &time, &end));
        EXPECT_EQ(end, static_cast<off_t>(text.size()));
        EXPECT_EQ(frames, 2);
        EXPECT_EQ(masses->z, 3);
        std::fclose(file);
    }
    mass_node* none = nullptr;
    FILE* file = std::tmpfile();
    const std::string empty = header(0);
    std::fwrite(empty.data(), 1, empty.size(), file);
    std::rewind(file);
    int frames = 0;
    double time = 0;
    off_t end = 0;
    EXPECT_TRUE(parse_continue(file, none, &frames, &time, &end));
    EXPECT_EQ(end, -1) << "no frame, nothing to cut";
    std::fclose(file);
}

// A file that opens but cannot be read, or a line too long for memory, is no end of file.
TEST(ParseContinue, ReadErrorsAndExhaustedMemoryAreReportedAsSuch) {
    FILE* directory = std::fopen(testutil::tempDir().c_str(), "r");
    ASSERT_NE(directory, nullptr);
    int frames = -99;
    double time = -99;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_continue(directory, makeMasses(1), &frames, &time));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "parse_continue: Could not read the file: Is a directory\n");
    std::fclose(directory);

    // /dev/zero is one endless line: with the address space capped, getline runs out of memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(64 << 20);
            FILE* zero = std::fopen("/dev/zero", "r");
            int n = 0;
            double t = 0;
            std::exit(parse_continue(zero, makeMasses(1), &n, &t) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "parse_continue: Could not read the file: Cannot allocate memory\n");
}

TEST(ParseContinue, EmptyModelWithoutFramesIsTimeZero) {
    Continued c = readBack(header(0), nullptr);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.frames, 0);
    EXPECT_EQ(c.time, 0.0);
}

TEST(ParseContinue, CarriageReturnsAndThreeDigitExponents) {
    std::string text =
        header(2) + frame("0", {"0 0 0", "0 0 0"}) + frame("3.5e-007", {"1e-008 -2.5e-010 1e+000", "7 8 9"});
    std::string crlf;
    for (char ch : text)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    mass_node* masses = makeMasses(2);
    Continued c = readBack(crlf, masses);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.time, 3.5e-7);
    EXPECT_EQ(masses->x, 1e-8);
    EXPECT_EQ(masses->y, -2.5e-10);
    EXPECT_EQ(masses->z, 1.0);
    EXPECT_EQ(masses->next->z, 9);
}

TEST(ParseContinue, OnlyLinesBeginningWithTimeCountAndLongLinesStayWhole) {
    // "Time" inside a line, or where a 1022-character piece of a long line would end, is no frame.
    std::string structure = "meta " + std::string(1017, 'x') + "Time 9\nmeta Time 8\nstructure {\n" +
                            "time_step 1e-9\n" + "mass a 1 0 0 0" + std::string(2000, ' ') + "\n}\n";
    std::string text = header(1, structure) + frame("1e-09", {"1 2 3"}) + frame("2e-09", {"4 5 6"});
    mass_node* masses = makeMasses(1);
    Continued c = readBack(text, masses);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.time, 2e-9);
    EXPECT_EQ(masses->x, 4);

    // A first word that merely begins with "Time" still marks a frame.
    mass_node* one = makeMasses(1);
    Continued t = readBack(header(1) + "\nTimes 5\n7 7 7\n", one);
    ASSERT_TRUE(t.ok) << t.err;
    EXPECT_EQ(t.frames, 1);
    EXPECT_EQ(t.time, 5);
    EXPECT_EQ(one->x, 7);
}

}  // namespace

// Guards the last-frame reader of simulation output files: frame count, last frame, seek
// position, damaged last frames, line-end and number forms.
#include <gtest/gtest.h>

#include <cstdio>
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
        {"2e-07", 2e-07}, {"6.66667e-08", 6.66667e-08}, {"-5", -5.0}, {"-1", -1.0}, {"1e-007", 1e-7}};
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

TEST(ParseContinue, DamagedFramesFailWithTheirMessage) {
    struct Case {
        const char* what;
        std::string text;
        int masses;
        const char* message;
    } cases[] = {
        {"last frame one line short",
         header(3) + frame("0", {"0 0 0", "1 1 1", "2 2 2"}) + frame("1e-07", {"0 0 0", "1 1 1"}), 3,
         kCoordinates},
        {"ends after a time line", header(1) + frame("0", {"0 0 0"}) + "\nTime 1e-07\n", 1, kCoordinates},
        {"position line with two numbers", header(2) + frame("0", {"0 0 0", "1 1"}), 2, kCoordinates},
        {"position line with a word", header(1) + frame("0", {"0 zero 0"}), 1, kCoordinates},
        {"no time line, one mass", header(1), 1, kCoordinates},
        {"time line without a number", header(1) + frame("0", {"0 0 0"}) + "\nTime\n0 0 0\n", 1, kTime},
        {"time line with a word", header(1) + "\nTime now\n0 0 0\n", 1, kTime},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Continued c = readBack(k.text, makeMasses(k.masses));
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.err, k.message);
        EXPECT_EQ(c.frames, -99);
        EXPECT_EQ(c.time, -99.0);
    }

    // The masses read before the failure keep their new positions.
    mass_node* masses = makeMasses(2);
    readBack(header(2) + frame("0", {"4 5 6"}), masses);
    EXPECT_EQ(masses->x, 4);
    EXPECT_EQ(masses->next->x, -1);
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

// Guards the viewer's reading of simulation output files: what it keeps, where lists and frames end, when it
// fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "simulationOutput.h"
#include "testutil.h"

namespace {

// What one call of the reader produced, kept together so that a test can check the return value,
// the parsed data and the progress text separately.
struct Read {
    bool ok = false;
    SimulationOutput output;
    std::string out;  // standard output of the read
};

// Writes the text to a file in a fresh temporary directory and reads it back through the reader's
// real entry point. Standard output is captured only around that call, so `out` holds the reader's
// own progress lines and they stay out of the test log.
Read readText(const std::string& text) {
    const std::string path = testutil::tempDir() + "/run.out";
    testutil::writeFile(path, text);
    Read r;
    testing::internal::CaptureStdout();
    r.ok = readSimulationOutputFile(QString::fromStdString(path), r.output);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Header of a simulator's file for three masses of colours 1, 2, 3.
const std::string header =
    "meta collision_scheme 1\n"
    "meta temperature_Celsius 25\n"
    "structure {\n"
    "time_step 1e-09\n"
    "mass a 3.4e-20 0 0 0\n"
    "mass b 3.4e-20 1e-08 0 0 2\n"
    "mass c 3.4e-20 2e-08 0 0 3\n"
    "}\n"
    "\n"
    "MassColors\n"
    "3\n"
    "2\n"
    "1\n";

// One entry per frame in file order, so a frame without points shows up as 0 instead of vanishing
// from the comparison.
std::vector<int> pointCounts(const SimulationOutput& o) {
    std::vector<int> counts;
    for (const TimeFrame& f : o.frames)
        counts.push_back(f.points.size());
    return counts;
}

// The values are later compared for exact equality, so an expected time has to be the same double
// that the reader parsed.
std::vector<double> times(const SimulationOutput& o) {
    std::vector<double> t;
    for (const TimeFrame& f : o.frames)
        t.push_back(f.time);
    return t;
}

// Copies into a standard vector so that the colours compare directly with the brace lists in the
// cases.
std::vector<quint32> colours(const SimulationOutput& o) {
    return std::vector<quint32>(o.massColors.begin(), o.massColors.end());
}

// One input file and what must come out of it. When `ok` is false the three lists are left empty
// and are not compared.
struct LayoutCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<quint32> colours;
    std::vector<double> times;
    std::vector<int> pointCounts;
};

// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as LayoutCase. Failure messages then show the case name instead of a dump of the
// object.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ReaderLayout, KeepsColoursAndFramesUpToTheFirstLineOfAnotherKind) {
    const LayoutCase& c = GetParam();
    const Read r = readText(c.text);
    // A wrong return value stops the test here, since comparing the contents would then say
    // nothing useful. Cases that are expected to fail end on the next line.
    ASSERT_EQ(r.ok, c.ok);
    if (!c.ok) return;
    EXPECT_EQ(colours(r.output), c.colours);
    EXPECT_EQ(times(r.output), c.times);
    EXPECT_EQ(pointCounts(r.output), c.pointCounts);
}

// The leading empty line matters: appended to `header`, it closes the colour list. The empty line
// in the middle separates the two frames in the same way.
const std::string twoFrames =
    "\nTime 0\n0 0 0\n1e-08 0 0\n2e-08 0 0\n\nTime 1e-07\n0 1e-09 0\n1e-08 0 0\n2e-08 0 0\n";

// Where the input ends decides the result. After a point line, within one, or after the empty line
// behind a frame, the read succeeds; a cut line such as "1e-08 0" is dropped, leaving that frame
// with 1 point. Directly after a Time line it fails, even with two whole frames before it, and so
// it does in the colour list or on the empty line that closes it. Each name also becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ReaderLayout,
    testing::Values(
        LayoutCase{"AsTheSimulatorWritesIt", header + twoFrames, true, {3, 2, 1}, {0, 1e-07}, {3, 3}},
        LayoutCase{"CarriageReturnLineEnds",
                   "meta collision_scheme 1\r\nstructure {\r\n}\r\n\r\nMassColors\r\n1\r\n2\r\n\r\nTime "
                   "0\r\n0 0 0\r\n"
                   "1 2 3\r\n\r\nTime 5e-08\r\n0 0 0\r\n1 2 3\r\n",
                   true,
                   {1, 2},
                   {0, 5e-08},
                   {2, 2}},
        LayoutCase{
            "TextAfterTheClosingLineAndNoLineEndAfterIt",
            "structure {\nmass a 1 0 0 0\n} trailing words\nstray line\nMassColors\n4\n\nTime 0\n0 0 0\n",
            true,
            {4},
            {0},
            {1}},
        LayoutCase{"ColourWithMinusSignWrapsAndTrailingTextIsIgnored",
                   "structure {\n}\nMassColors\n-1\n0 extra\n7\n\nTime 0\n0 0 0\n0 0 0\n0 0 0\n",
                   true,
                   {4294967295u, 0, 7},
                   {0},
                   {3}},
        LayoutCase{"ThreeDigitExponents",
                   "structure {\n}\nMassColors\n1\n\nTime 1e-007\n1e-008 -2e-008 3E+000\n",
                   true,
                   {1},
                   {1e-07},
                   {1}},
        LayoutCase{"NoFramesWhenTheLineAfterTheColoursIsNotATimeLine",
                   header + "\nfoo\nTime 0\n0 0 0\n",
                   true,
                   {3, 2, 1},
                   {},
                   {}},
        // The "Time" line ends the colour list and is discarded; the next point line is no time line.
        LayoutCase{"NoFramesWithoutASeparatorAfterTheColours",
                   header + "Time 0\n0 0 0\n0 0 0\n0 0 0\n",
                   true,
                   {3, 2, 1},
                   {},
                   {}},
        LayoutCase{"FrameWithoutPointsStays",
                   header + "\nTime 0\n\nTime 1\n0 0 0\n",
                   true,
                   {3, 2, 1},
                   {0, 1},
                   {0, 1}},
        LayoutCase{"PointsEndAtTheFirstLineThatIsNotThreeNumbers",
                   header + "\nTime 0\n0 0 0\n1 2\n5 5 5\n\nTime 1\n0 0 0\n",
                   true,
                   {3, 2, 1},
                   {0},
                   {1}},
        LayoutCase{"TruncatedLastPointLine",
                   header + "\nTime 0\n0 0 0\n0 0 0\n0 0 0\n\nTime 1\n0 0 0\n1e-08 0",
                   true,
                   {3, 2, 1},
                   {0, 1},
                   {3, 1}},
        LayoutCase{"AnEmptyLineAtTheEnd", header + "\nTime 0\n0 0 0\n\n", true, {3, 2, 1}, {0}, {1}},
        LayoutCase{"EmptyFile", "", false, {}, {}, {}},
        LayoutCase{"OnlyMetaLines", "meta collision_scheme 1\nmeta x\n", false, {}, {}, {}},
        LayoutCase{"NoClosingLine", "structure {\nmass a 1 0 0 0\n", false, {}, {}, {}},
        LayoutCase{"NoColourHeading", "structure {\n}\n\n1\n", false, {}, {}, {}},
        LayoutCase{"EndsInTheColourList", header, false, {}, {}, {}},
        LayoutCase{"EndsAfterTheColourTerminator", header + "\n", false, {}, {}, {}},
        LayoutCase{"EndsRightAfterATimeLine", header + twoFrames + "\nTime 2e-07\n", false, {}, {}, {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(ReaderText, MetaLinesCountsAndBoundsMakeTheInformationText) {
    const Read r = readText(header + twoFrames);
    ASSERT_TRUE(r.ok);
    // The bounds are the file's coordinates times 1e6: the largest x, 2e-08, prints as 0.02, and
    // the only nonzero y, 1e-09 in the second frame, as 0.001.
    EXPECT_EQ(r.output.metaInfo.toStdString(),
              "collision_scheme 1\ntemperature_Celsius 25\n\n3 masses\n2 times\n\n"
              "Bounds (um): 0,0,0 - 0.02,0.001,0\n");
    EXPECT_EQ(r.out, "Reading Time 0\nReading Time 1e-07\n");
}

// The empty line after the heading closes a colour list with no entries, and "foo" is no time
// line, so the read succeeds with no masses and no frames.
TEST(ReaderText, OnlyLeadingLinesBeginningWithMetaAreKept) {
    // "metadata" counts (from its sixth character on); "meta" alone adds nothing; later ones are skipped.
    const Read r = readText("metadata x\nmeta\nmeta a\r\nstructure {\nmeta late\n}\nMassColors\n\nfoo\n");
    ASSERT_TRUE(r.ok);
    // The carriage return of "meta a" stays in the text. With no points the bounds fall back to -1
    // to 1 on each axis, printed as -1e+06 to 1e+06.
    EXPECT_EQ(r.output.metaInfo.toStdString(),
              "ata x\na\r\n\n0 masses\n0 times\n\nBounds (um): -1e+06,-1e+06,-1e+06 - 1e+06,1e+06,1e+06\n");
    EXPECT_EQ(r.out, "");
}

// A single point is both the minimum and the maximum, so both corners print the same: 2.5e-07
// becomes 0.25 and -1e-06 becomes -1.
TEST(ReaderText, WithoutMetaLinesTheTextBeginsWithTheEmptyLine) {
    const Read r = readText("structure {\n}\nMassColors\n2\n\nTime 0\n2.5e-07 -1e-06 0\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.output.metaInfo.toStdString(), "\n1 masses\n1 times\n\nBounds (um): 0.25,-1,0 - 0.25,-1,0\n");
}

// The reader gets an object that already holds a good file, and a failed read must not change it.
TEST(ReaderFailure, LeavesThePreviousFileWhole) {
    Read first = readText(header + twoFrames);
    ASSERT_TRUE(first.ok);
    SimulationOutput kept = first.output;
    // The first text fails late, after its colours and a Time line have been accepted, so it would
    // expose a reader that stores results as it goes. The empty text fails at once.
    for (const std::string& bad : {header + "\nTime 0\n", std::string()}) {
        const std::string path = testutil::tempDir() + "/bad.out";
        testutil::writeFile(path, bad);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readSimulationOutputFile(QString::fromStdString(path), kept));
        // The text itself is not needed, but the call ends the capture; GoogleTest allows only one
        // capture of standard output at a time.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(kept.metaInfo, first.output.metaInfo);
        EXPECT_EQ(colours(kept), colours(first.output));
        EXPECT_EQ(pointCounts(kept), pointCounts(first.output));
        EXPECT_EQ(kept.maxX, first.output.maxX);
    }
    // The directory is new and empty, so this path cannot exist. The check after it passes the
    // directory itself as the file.
    EXPECT_FALSE(
        readSimulationOutputFile(QString::fromStdString(testutil::tempDir() + "/missing.out"), kept));
    EXPECT_FALSE(readSimulationOutputFile(QString::fromStdString(testutil::tempDir()), kept));
    EXPECT_EQ(pointCounts(kept), pointCounts(first.output));
}

// Reads into an object that already holds two frames; anything appended or merged instead of
// replaced would show.
TEST(ReaderFailure, ASecondFileReplacesTheFirstEntirely) {
    SimulationOutput o = readText(header + twoFrames).output;
    const std::string path = testutil::tempDir() + "/second.out";
    testutil::writeFile(path, "structure {\n}\nMassColors\n5\n\nTime 3\n-1 -2 -3\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readSimulationOutputFile(QString::fromStdString(path), o));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(colours(o), std::vector<quint32>{5});
    // Appending would give three times here, 0, 1e-07 and 3.
    EXPECT_EQ(times(o), std::vector<double>{3});
    EXPECT_EQ(o.minX, -1);
    // Bounds merged with those of the first file would keep its larger maximum, 2e-08.
    EXPECT_EQ(o.maxX, -1);
    EXPECT_EQ(o.minZ, -3);
    EXPECT_EQ(o.maxZ, -3);
    EXPECT_EQ(o.metaInfo.toStdString(),
              "\n1 masses\n1 times\n\nBounds (um): -1e+06,-2e+06,-3e+06 - -1e+06,-2e+06,-3e+06\n");
}

// Frames given directly as lists of points, with the expected corners in x, y, z order.
struct BoundsCase {
    const char* name;
    std::vector<std::vector<FramePoint>> frames;
    double min[3], max[3];
};

void PrintTo(const BoundsCase& c, std::ostream* os) {
    *os << c.name;
}

class Bounds : public testing::TestWithParam<BoundsCase> {};

// Fills the frames by hand and calls computeBounds without any file, so NaN and infinite
// coordinates can be tested apart from number parsing. The frame time of 0 is only a filler.
TEST_P(Bounds, CoverEveryFinitePointOfEveryFrame) {
    const BoundsCase& c = GetParam();
    SimulationOutput o;
    for (const auto& points : c.frames)
        o.frames.append(TimeFrame{0, QVector<FramePoint>(points.begin(), points.end())});
    computeBounds(o);
    EXPECT_EQ(o.minX, c.min[0]);
    EXPECT_EQ(o.minY, c.min[1]);
    EXPECT_EQ(o.minZ, c.min[2]);
    EXPECT_EQ(o.maxX, c.max[0]);
    EXPECT_EQ(o.maxY, c.max[1]);
    EXPECT_EQ(o.maxZ, c.max[2]);
}

const double nan = std::nan("");
const double inf = INFINITY;

// AllFramesCount shows that the axes are independent: x takes its minimum -7 from the second frame
// and its maximum 4 from the first. The leading point with a NaN adds nothing, not even its finite
// zeros, or the minimum of y and z would be 0. The later point with two infinite coordinates still
// adds its z, which raises that maximum to 2. With no usable point the result is -1 to 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, Bounds,
    testing::Values(
        BoundsCase{"NothingLoaded", {}, {-1, -1, -1}, {1, 1, 1}},
        BoundsCase{"OnlyEmptyFrames", {{}, {}}, {-1, -1, -1}, {1, 1, 1}},
        BoundsCase{"AllFramesCount", {{{1, 2, 3}, {4, -5, 6}}, {{-7, 8, 0}}}, {-7, -5, 0}, {4, 8, 6}},
        BoundsCase{"OneStillPoint",
                   {{{2e-8, 3e-8, 4e-8}}, {{2e-8, 3e-8, 4e-8}}},
                   {2e-8, 3e-8, 4e-8},
                   {2e-8, 3e-8, 4e-8}},
        BoundsCase{"EmptyFirstFrame", {{}, {{5, 6, 7}, {6, 7, 8}}}, {5, 6, 7}, {6, 7, 8}},
        BoundsCase{"NotANumberFirst", {{{nan, 0, 0}, {5, 6, 7}}, {{6, 7, 8}}}, {5, 6, 7}, {6, 7, 8}},
        BoundsCase{"InfiniteCoordinateIgnored", {{{1, 1, 1}, {inf, -inf, 2}}}, {1, 1, 1}, {1, 1, 2}},
        BoundsCase{"NoFinitePoint", {{{nan, nan, nan}}}, {-1, -1, -1}, {1, 1, 1}}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

// The comparisons are exact, so the coordinates must be kept in double precision; 4e-300 would
// become 0 in a float.
TEST(ReaderNumbers, PointCoordinatesAndTimesAreReadAsWritten) {
    const Read r =
        readText("structure {\n}\nMassColors\n1\n1\n\nTime 1.5e-07\n1.25e-08 -3 4e-300\n0.5 0 -0\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.output.frames.size(), 1);
    const QVector<FramePoint>& p = r.output.frames[0].points;
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(r.output.frames[0].time, 1.5e-07);
    EXPECT_EQ(p[0].x, 1.25e-08);
    EXPECT_EQ(p[0].y, -3);
    EXPECT_EQ(p[0].z, 4e-300);
    EXPECT_EQ(p[1].x, 0.5);
    EXPECT_EQ(r.out, "Reading Time 1.5e-07\n");
}

}  // namespace

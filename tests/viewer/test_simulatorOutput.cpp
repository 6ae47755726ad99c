// Guards that the viewer reads what the simulator writes: every frame, colour and coordinate of a real run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "simulationOutput.h"
#include "testutil.h"

namespace {

TEST(SimulatorOutput, EveryFrameOfARunIsRead) {
    const std::string dir = testutil::tempDir();
    const std::string out = dir + "/trimer.out";
    const auto run = testutil::run({testutil::program("Zantrel"), "-CPU", "-save", out, "20", "4",
                                    testutil::sourcePath("examples/trimer.cfg")});
    ASSERT_EQ(run.status, 0) << run.err;

    // The frames as the file holds them, read here independently of the viewer's reader.
    std::vector<std::vector<double>> expected;  // per frame: time, then x, y, z of every mass
    std::istringstream lines(testutil::readFile(out));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Time ", 0) == 0) {
            expected.push_back({std::stod(line.substr(5))});
        } else if (!expected.empty() && !line.empty()) {
            std::istringstream numbers(line);
            double v;
            while (numbers >> v)
                expected.back().push_back(v);
        }
    }
    ASSERT_EQ(expected.size(), 5u);

    SimulationOutput o;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readSimulationOutputFile(QString::fromStdString(out), o));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Reading Time 0\nReading Time 4e-08\nReading Time 8e-08\nReading Time 1.2e-07\nReading Time "
              "1.6e-07\n");
    EXPECT_EQ(o.massColors, QVector<quint32>(3, 1));
    ASSERT_EQ(o.frames.size(), 5);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(o.frames[f].points.size(), 3);
        EXPECT_EQ(o.frames[f].time, expected[f][0]);
        for (int i = 0; i < 3; ++i) {
            const FramePoint& p = o.frames[f].points[i];
            EXPECT_EQ(p.x, expected[f][1 + 3 * i]);
            EXPECT_EQ(p.y, expected[f][2 + 3 * i]);
            EXPECT_EQ(p.z, expected[f][3 + 3 * i]);
            EXPECT_TRUE(o.minX <= p.x && p.x <= o.maxX && o.minY <= p.y && p.y <= o.maxY && o.minZ <= p.z &&
                        p.z <= o.maxZ);
        }
    }
    // The first frame is the structure's start, the list head (the last mass line) first.
    EXPECT_EQ(o.frames[0].points[0].x, 2e-08);
    EXPECT_EQ(o.frames[0].points[2].x, 0);
    EXPECT_EQ(o.metaInfo.left(o.metaInfo.indexOf("Bounds")).toStdString(),
              "collision_scheme 1\nexample three beads joined by two springs and one hinge\n\n3 masses\n5 "
              "times\n\n");
}

}  // namespace

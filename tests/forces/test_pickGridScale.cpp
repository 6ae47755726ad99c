// Guards the choice of the collision grid scale for a number of hash cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "pickGridScale.h"

namespace {

const char* failureMessage = "Error: Could not pick adequate grid scale in forceCollisionsUniformSphere2.\n";

TEST(pickGridScale, TabulatedCellCounts) {
    struct Case {
        uint32_t cells;
        int32_t scale;
    };
    const Case cases[] = {{1049, 3877}, {1085, 3881}, {1293, 3889}, {4097, 3877}, {1285, -1},
                          {4369, -1},   {21845, -1},  {65537, -1},  {327685, -1}, {1114129, -1}};
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        int32_t scale = pickGridScale(c.cells);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(scale, c.scale) << c.cells << " cells";
        EXPECT_EQ(err, c.scale < 0 ? failureMessage : "") << c.cells << " cells";
    }
}

// The cell counts the device-sort force asks for, 4n + 1 raised to 1049, for every n up to 300000.
TEST(pickGridScale, EveryModelSizeUpTo300000) {
    std::map<int32_t, int> tally;
    std::vector<uint32_t> failing;
    ::testing::internal::CaptureStderr();
    for (uint32_t n = 1; n <= 300000; ++n) {
        uint32_t cells = 4 * n + 1 < 1049 ? 1049 : 4 * n + 1;
        int32_t scale = pickGridScale(cells);
        ++tally[scale];
        if (scale < 0) failing.push_back(n);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failing, (std::vector<uint32_t>{321, 1092, 5461, 16384, 81921, 278532}));
    EXPECT_EQ(tally[3881], 137);
    EXPECT_EQ(tally[3889], 4);
    EXPECT_EQ(tally[3877], 300000 - 137 - 4 - 6);
    EXPECT_EQ(tally.size(), 4u);
}

}  // namespace

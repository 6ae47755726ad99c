// Guards the chain statistics (centroid, radius of gyration, end-to-end, contour, mean-square
// displacement) and the expected values from theory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chainStatistics.h"

namespace {

cl_float4 point(float x, float y, float z) {
    cl_float4 p;
    p.s[0] = x;
    p.s[1] = y;
    p.s[2] = z;
    p.s[3] = 12345.0f;  // w must never be read
    return p;
}

std::vector<cl_float4> xLine(std::initializer_list<float> xs) {
    std::vector<cl_float4> points;
    for (float x : xs)
        points.push_back(point(x, 0, 0));
    return points;
}

TEST(ChainStatistics, TooFewPointsGiveTheMarkerValues) {
    const std::vector<cl_float4> none;
    const cl_float4 c = centroid(none);
    EXPECT_EQ(c.s[0], 0.0f);
    EXPECT_EQ(c.s[1], 0.0f);
    EXPECT_EQ(c.s[2], 0.0f);
    EXPECT_EQ(radiusOfGyration(none), -1.0);
    EXPECT_EQ(endToEndDistanceSquared(none), -1.0);
    EXPECT_EQ(contourLength(none), -1.0);

    const std::vector<cl_float4> one = {point(1, 2, 3)};
    EXPECT_EQ(radiusOfGyration(one), 0.0);
    EXPECT_EQ(endToEndDistanceSquared(one), -1.0);
    EXPECT_EQ(contourLength(one), -1.0);
}

TEST(ChainStatistics, TwoPointsThreeFourFive) {
    const std::vector<cl_float4> pair = {point(0, 0, 0), point(3, 4, 0)};
    EXPECT_EQ(squaredDistance(pair[0], pair[1]), 25.0);
    EXPECT_EQ(distance(pair[0], pair[1]), 5.0);
    EXPECT_EQ(contourLength(pair), 5.0);
    EXPECT_EQ(endToEndDistanceSquared(pair), 25.0);
    const cl_float4 c = centroid(pair);
    EXPECT_EQ(c.s[0], 1.5f);
    EXPECT_EQ(c.s[1], 2.0f);
    EXPECT_EQ(c.s[2], 0.0f);
    EXPECT_EQ(radiusOfGyration(pair), 2.5);
}

// A straight rod of N beads at spacing b: Rg^2 = b^2 (N^2 - 1) / 12, contour (N - 1) b,
// end-to-end (N - 1) b. A zigzag checks that the contour follows the path, not the ends.
TEST(ChainStatistics, RodAndZigzagAgainstClosedForms) {
    const int n = 101;
    const double b = 0.25;  // exact in float, so every position is exact
    std::vector<cl_float4> rod;
    for (int i = 0; i < n; ++i)
        rod.push_back(point(static_cast<float>(i * b), 0, 0));
    EXPECT_NEAR(radiusOfGyration(rod), b * std::sqrt((n * n - 1) / 12.0), 1e-12);
    EXPECT_EQ(contourLength(rod), (n - 1) * b);
    EXPECT_EQ(std::sqrt(endToEndDistanceSquared(rod)), (n - 1) * b);

    std::vector<cl_float4> zigzag;
    for (int i = 0; i < 5; ++i)
        zigzag.push_back(point(static_cast<float>(3 * i), (i % 2) * 4.0f, 0));
    EXPECT_EQ(contourLength(zigzag), 4 * 5.0);
    EXPECT_EQ(endToEndDistanceSquared(zigzag), 144.0);
}

// Differences are taken in single precision and widened before squaring: 0.1 enters as the
// float nearest 0.1, and squares too small or large for a float survive.
TEST(ChainStatistics, DifferencesAreFloatSquaresAreDouble) {
    const double tenth = 0.1f;
    EXPECT_EQ(squaredDistance(point(0.1f, 0, 0), point(0, 0, 0)), tenth * tenth);
    const float tiny = 1e-30f;  // its square underflows in float
    EXPECT_EQ(squaredDistance(point(tiny, 0, 0), point(0, 0, 0)),
              static_cast<double>(tiny) * static_cast<double>(tiny));
    const float huge = 1e30f;  // its square overflows in float
    EXPECT_EQ(distance(point(huge, 0, 0), point(0, 0, 0)), static_cast<double>(huge));
}

// Sums where float and double, or per-axis and per-point addition, round differently.
TEST(ChainStatistics, SumsKeepTheirPrecisionAndOrder) {
    // The centroid's float sum of x = 2^24, 1, 1 stays 2^24 (each 1 rounds away; a double sum
    // holds 2^24 + 2), and 2^24 / 3 rounds to 5592405.5.
    const std::vector<cl_float4> conformation = xLine({16777216.0f, 1, 1});
    EXPECT_EQ(centroid(conformation).s[0], 5592405.5f);
    // Its float differences are -11184810 (-11184810.5 rounded to even) and 5592404.5 twice.
    EXPECT_EQ(radiusOfGyration(conformation), std::sqrt((square(11184810.0) + 2 * square(5592404.5)) / 3));

    // Lag 1: the first pair adds 2^54; each axis of the second adds 1, which rounds away from
    // 2^54, while one term of 3 per point would round the sum up to 2^54 + 4.
    const std::vector<cl_float4> trajectory = {point(134217728.0f, 0, 0), point(0, 0, 0), point(1, 1, 1)};
    EXPECT_EQ(meanSquaredDisplacement(trajectory, 1), std::ldexp(1.0, 53));
}

TEST(ChainStatistics, NanCoordinatePropagates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<cl_float4> points = {point(0, 0, 0), point(1, nan, 0), point(2, 0, 0)};
    EXPECT_TRUE(std::isnan(radiusOfGyration(points)));
    EXPECT_TRUE(std::isnan(contourLength(points)));
    EXPECT_TRUE(std::isnan(meanSquaredDisplacement(points, 1)));
    EXPECT_TRUE(std::isnan(centroid(points).s[1]));
}

TEST(ChainStatistics, MeanSquaredDisplacementByLag) {
    const std::vector<cl_float4> trajectory = xLine({0, 1, 3});
    const struct {
        int lag;
        double expected;
    } cases[] = {{0, 0.0}, {1, 2.5}, {2, 9.0}, {3, 0.0}, {7, 0.0}, {-1, 0.0}, {-5, 0.0}};
    for (const auto& c : cases)
        EXPECT_EQ(meanSquaredDisplacement(trajectory, c.lag), c.expected) << "lag " << c.lag;
    EXPECT_EQ(meanSquaredDisplacement({}, 0), 0.0);

    // All three axes count: steps (1, 2, 2) have squared length 9.
    const std::vector<cl_float4> diagonal = {point(0, 0, 0), point(1, 2, 2), point(2, 4, 4)};
    EXPECT_EQ(meanSquaredDisplacement(diagonal, 1), 9.0);
    EXPECT_EQ(meanSquaredDisplacement(diagonal, 2), 36.0);
}

TEST(ChainStatistics, TheoryGivesTheDocumentedBits) {
    EXPECT_EQ(expectedMeanSquaredDisplacement(298.15, 9.000000000000001e-08, 0.001, 1e-08),
              1.1792629936432688e-17);
    const double lp = persistenceLength(298.15, 2e+09, 6e-10);
    EXPECT_EQ(lp, 4.9454617260415795e-08);
    EXPECT_EQ(idealRadiusOfGyration(lp, 1e-06), 9.078786378183649e-08);
    EXPECT_EQ(collisionExtensionFactor(100), 1.5848931924611136);
    EXPECT_EQ(collisionExtensionFactor(1), 1.0);
}

// Stokes-Einstein against its textbook form 6 D t with D = kB T / (6 pi eta r).
TEST(ChainStatistics, ExpectedDisplacementIsSixDt) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double kB = 1.3806488e-23L;
    const double T = 300, t = 1e-6, eta = 0.002, r = 5e-9;
    const long double D = kB * T / (6 * pi * eta * r);
    EXPECT_NEAR(expectedMeanSquaredDisplacement(T, t, eta, r) / (6 * D * t), 1.0L, 1e-14L);
}

}  // namespace

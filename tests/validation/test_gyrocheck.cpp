// gyrocheck: usage, refused separations and lengths, the fixed outcomes of small runs, memory that
// runs out, the GPU fall-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"
#include "validationCommon.h"
#include "verifyRadiusOfGyration.h"

namespace {

using testutil::lines;
using testutil::program;
using testutil::run;

testutil::ProcessResult gyrocheck(std::vector<std::string> args) {
    args.insert(args.begin(), program("gyrocheck"));
    return run(args);
}

TEST(GyrocheckUsage, UsageTextExactOnStandardError) {
    auto r = gyrocheck({"-seed", "7"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    auto text = lines(r.err);
    ASSERT_EQ(text.size(), 25u);
    EXPECT_EQ(text[0], "Usage: " + program("gyrocheck") + " [-CPU] [-verbose] [-option value]");
    EXPECT_EQ(text[1], "    -CPU: Ask OpenCL to use the CPU instead of a GPU");
    EXPECT_EQ(text[7], "     -node_separation (microns) (default 0.01");
    EXPECT_EQ(text[12],
              "     -damping_radius_factor: Multiplied by node_separation to determine effective radius "
              "for damping (ratio) (1)");
    EXPECT_EQ(text[24],
              "    -openCL_dir: Open the specified directory to load the openCL kernels (default is ./)");
}

TEST(GyrocheckUsage, RefusedCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {"-seed", "7"},                     // not an option of this program
        {"-CPU", "-burst"},                 // value option without its value
        {"-CPU", "extra"},                  // stray word
        {"-CPU", "-node_separation", "0"},  // would build masses without end
        {"-CPU", "-node_separation", "-0.01"},
        {"-CPU", "-node_separation", "inf"},
        {"-CPU", "-node_separation", "nan"},
        {"-CPU", "-node_separation", "abc"},  // atof gives 0
    };
    for (const auto& c : cases) {
        auto r = gyrocheck(c);
        EXPECT_EQ(r.status, 255) << c.back();
        EXPECT_EQ(r.err.rfind("Usage: ", 0), 0u) << c.back();
        EXPECT_EQ(r.out, "") << c.back();
    }
}

TEST(GyrocheckUsage, ChainLengthMustBeFinite) {
    for (const char* length : {"inf", "-inf", "nan"}) {
        auto r = gyrocheck({"-CPU", "-chain_length", length});
        EXPECT_EQ(r.status, 255) << length;
        EXPECT_EQ(r.err.rfind("The chain length must be a finite number of microns.\nUsage: ", 0), 0u)
            << r.err;
        EXPECT_EQ(r.out, "") << length;
    }
}

// The test run on a straight chain of the given length (m), with plain DNA-like parameters.
int chainTestRun(double length, int burst, int repeat) {
    return verifyRadiusOfGyration(length, 1e-8, 4.5e-9, 3.4e-20, 4.4e9, 0.2, 4e-12, 2e-9, 2.8e-11, 298.15,
                                  1e-3, 0, 2, 6e-10, 42, "./", burst, repeat, false, -1, 0.05);
}

// A chain or a run too large for memory ends the test with one message, not a flood of them or
// a signal.
TEST(GyrocheckDeathTest, MemoryThatRunsOutEndsTheTestRunWithOneMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(4 << 20);
            std::exit(chainTestRun(1e-3, 1, 1));
        },
        ::testing::ExitedWithCode(1),
        "^add_(mass|spring|hinge) \\(cannot allocate more memory\\): Cannot allocate memory\n$");

    // Snapshots of a 1001-bead chain without end; the device is set up before the cap.
    EXPECT_EXIT(
        {
            chainTestRun(1e-8, 0, 0);
            testutil::capAddressSpace(64 << 20);
            std::exit(guardedTestRun([] { return chainTestRun(1e-5, 0, 100000000); }));
        },
        ::testing::ExitedWithCode(1), "^Out of memory.\n$");
}

// The verdict examines snapshots R/2+1 .. R-1 against a threshold (R/2)/10: these outcomes do not
// depend on how the chain moves.
TEST(GyrocheckOutcome, FourBurstsExamineOneSnapshotAndFail) {
    auto r = gyrocheck({"-CPU", "-repeat", "4", "-burst", "3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Failure.\n");
}

TEST(GyrocheckOutcome, ZeroLengthChainIsOneStillMassAndFails) {
    auto r = gyrocheck({"-CPU", "-chain_length", "0", "-repeat", "30", "-burst", "2", "-verbose"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Expected RoG: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" RoG: 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("Failure.\n"), std::string::npos);
}

TEST(GyrocheckOutcome, UndefinedCollisionSchemeFailsOnBothDevices) {
    auto r = gyrocheck({"-collision_approach", "3", "-repeat", "4", "-burst", "1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Failure.\n");
    const size_t fallBack = r.err.find("Could not open GPU simulator, trying to obtain a CPU-based one\n");
    const size_t undefined = r.err.find("Collision scheme 3 is undefined\n", fallBack);
    const size_t none = r.err.find("Could not open simulator.\n", undefined);
    EXPECT_NE(fallBack, std::string::npos) << r.err;
    EXPECT_NE(undefined, std::string::npos) << r.err;
    EXPECT_NE(none, std::string::npos) << r.err;
}

// Radii of snapshots 0 .. repeat against an expectation of 1: in the examined snapshots
// repeat/2 + 1 .. repeat - 1 the first `below` lie below it and the rest above; every other
// snapshot holds `outside`.
std::vector<double> radiiWith(int repeat, int below, double outside) {
    std::vector<double> radii(repeat + 1, outside);
    for (int k = repeat / 2 + 1; k < repeat; ++k)
        radii[k] = k - (repeat / 2 + 1) < below ? 0.5 : 2.0;
    return radii;
}

// The verdict that ends in "Success!" (0) or "Failure." (2), on synthetic radii.
TEST(GyrocheckVerdict, BothSidesOfTheSecondHalfMoreThanATenthOfHalfTheRunEach) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        int repeat;
        std::vector<double> radii;
        int result;
    } cases[] = {
        {"snapshots 3 and 4 on either side", 5, {2, 2, 2, 0.5, 2, 2}, 0},
        {"the other way round", 5, {0.5, 0.5, 0.5, 2, 0.5, 0.5}, 0},
        {"both below", 5, {2, 2, 2, 0.5, 0.5, 2}, 2},
        {"both above", 5, {0.5, 0.5, 0.5, 2, 2, 0.5}, 2},
        {"snapshot repeat/2 is not examined", 5, {0.5, 0.5, 2, 0.5, 0.5, 0.5}, 2},
        {"the last snapshot is not examined", 5, {0.5, 0.5, 0.5, 0.5, 0.5, 2}, 2},
        {"equal is not below", 5, {0.5, 0.5, 0.5, 0.5, 1, 0.5}, 0},
        {"NaN is not below", 5, {0.5, 0.5, 0.5, 0.5, nan, 0.5}, 0},
        {"NaN is not below either", 5, {2, 2, 2, nan, 2, 2}, 2},
        {"one snapshot cannot lie on both sides", 4, {0.5, 2, 2, 0.5, 2}, 2},
        {"no snapshot examined", 1, {0.5, 2}, 2},
        {"threshold 2: 3 of 19 below", 40, radiiWith(40, 3, 0.5), 0},
        {"threshold 2: 2 of 19 below", 40, radiiWith(40, 2, 0.5), 2},
        {"threshold 2: 3 of 19 above", 40, radiiWith(40, 16, 2), 0},
        {"threshold 2: 2 of 19 above", 40, radiiWith(40, 17, 2), 2},
        {"odd run, threshold 2: 3 of 20 below", 41, radiiWith(41, 3, 0.5), 0},
        {"odd run, threshold 2: 2 of 20 below", 41, radiiWith(41, 2, 0.5), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(radiusOfGyrationVerdict(1.0, c.radii, c.repeat), c.result) << c.what;
}

// Radii listed by the verbose run, in order.
std::vector<double> listedRadii(const std::string& out) {
    std::vector<double> radii;
    for (const auto& line : lines(out))
        if (line.rfind(" RoG: ", 0) == 0) radii.push_back(std::atof(line.c_str() + 6));
    return radii;
}

TEST(GyrocheckRun, FallsBackToTheCpuAndListsFiniteRadii) {
    auto r = gyrocheck({"-verbose", "-burst", "20", "-repeat", "12"});
    EXPECT_NE(r.err.find("Could not open GPU simulator, trying to obtain a CPU-based one\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Expected RoG: 9.07879e-08\n"), std::string::npos) << r.out;
    auto radii = listedRadii(r.out);
    ASSERT_EQ(radii.size(), 10u);  // snapshots 2 .. 11
    for (double g : radii) {
        EXPECT_TRUE(std::isfinite(g));
        // A 1 um chain that starts straight stays far longer than its ideal coil in 240 steps.
        EXPECT_GT(g, 2.0e-7);
        EXPECT_LT(g, 2.95e-7);
    }
}

TEST(GyrocheckRun, CollisionsExtendTheExpectedRadius) {
    auto r = gyrocheck({"-CPU", "-verbose", "-collision_approach", "1", "-burst", "5", "-repeat", "4"});
    EXPECT_NE(r.out.find("Extending RoG because of collisions\n"), std::string::npos);
    EXPECT_NE(r.out.find("Expected RoG: 1.43889e-07\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 3);
}

TEST(GyrocheckRun, TimestepNsIsASecondNameForTimeStep) {
    auto a = gyrocheck({"-CPU", "-verbose", "-time_step", "3", "-burst", "10", "-repeat", "10"});
    auto b = gyrocheck({"-CPU", "-verbose", "-timestep_ns", "3", "-burst", "10", "-repeat", "10"});
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(listedRadii(a.out), listedRadii(b.out));
    EXPECT_FALSE(listedRadii(a.out).empty());
}

}  // namespace

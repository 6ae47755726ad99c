// Guards the counter-based random force: its words equal Threefry-4x32 run on the host, its
// components are independent standard normals times the magnitude, and the integer profile file.
#include <Random123/threefry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "forceRandomGPU.h"
#include "forceTestModel.h"
#include "testutil.h"

namespace {

class randomForce : public clTestFixture {};

// The words mass i draws at its k-th call (k from 0), computed on the host.
threefry4x32_ctr_t hostWords(std::uint32_t i, std::int32_t seed, std::uint32_t k) {
    threefry4x32_key_t key = {{i, static_cast<std::uint32_t>(seed), 0xfade1337u, 0xbeeff00du}};
    threefry4x32_ctr_t ctr = {{k, 0xdecafbadu, 0x19931993u, 0x42424242u}};
    return threefry4x32(ctr, key);
}

// Box-Muller on words mapped into (0, 1], in double.
std::array<double, 3> hostNormals(const threefry4x32_ctr_t& w) {
    auto unit = [](std::uint32_t x) { return ((x >> 8) + 1.0) / 16777216.0; };
    const double twoPi = 6.283185307179586;
    const double r0 = std::sqrt(-2 * std::log(unit(w.v[0]))), r1 = std::sqrt(-2 * std::log(unit(w.v[2])));
    return {r0 * std::cos(twoPi * unit(w.v[1])), r0 * std::sin(twoPi * unit(w.v[1])),
            r1 * std::cos(twoPi * unit(w.v[3]))};
}

std::vector<cl_float4> readForces(const clTestContext& cl, forceRandomGPU& f, std::size_t n) {
    cl.finish();
    return cl.read<cl_float4>(f.getForceBuffer(), n);
}

TEST_F(randomForce, WordsAndForcesFollowThreefryOnTheHost) {
    const std::size_t n = 37;
    const int seed = 42;
    const float magnitude = 2.5f;
    forceRandomGPU force(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, magnitude,
                         seed);
    EXPECT_EQ(force.getJacobianEntries(), 0u);
    const std::string dir = testutil::tempDir();
    // Calls 0 and 1 in integer mode, calls 2 and 3 as forces: one stream per mass.
    for (std::uint32_t k = 0; k < 2; ++k) {
        force.generateRandomIntegers();
        ASSERT_TRUE(force.saveRandomIntegers(dir + "/words.txt", false));
        std::vector<std::string> lines = testutil::lines(testutil::readFile(dir + "/words.txt"));
        ASSERT_EQ(lines.size(), 4 * n);
        for (std::uint32_t i = 0; i < n; ++i) {
            threefry4x32_ctr_t w = hostWords(i, seed, k);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(lines[4 * i + c], std::to_string(static_cast<std::int32_t>(w.v[c])))
                    << "mass " << i << " call " << k;
        }
        if (k == 0) {
            // The published check value of this generator for key (7, 42, ...).
            EXPECT_EQ(static_cast<std::uint32_t>(std::stol(lines[28])), 0xc575438eu);
            EXPECT_EQ(static_cast<std::uint32_t>(std::stol(lines[31])), 0x167b9c69u);
        }
    }
    for (std::uint32_t k = 2; k < 4; ++k) {
        force.calculateForce();
        std::vector<cl_float4> f = readForces(cl, force, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::array<double, 3> z = hostNormals(hostWords(i, seed, k));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(f[i].s[c], magnitude * z[c], 2e-6 * magnitude * (1 + std::fabs(z[c])))
                    << "mass " << i << " call " << k;
            EXPECT_EQ(f[i].s[3], 0.0f);
        }
    }
}

TEST_F(randomForce, SameSeedRepeatsOtherSeedDiffers) {
    const std::size_t n = 50;
    forceRandomGPU a(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, 1.0f, 7);
    forceRandomGPU b(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, 1.0f, 7);
    forceRandomGPU c(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, 1.0f, -7);
    for (int step = 0; step < 3; ++step) {
        a.calculateForce();
        b.calculateForce();
        c.calculateForce();
        std::vector<cl_float4> fa = readForces(cl, a, n), fb = readForces(cl, b, n),
                               fc = readForces(cl, c, n);
        std::size_t same = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(fa[i].s[k], fb[i].s[k]);
                same += fa[i].s[k] == fc[i].s[k];
            }
        EXPECT_EQ(same, 0u) << "step " << step;
    }
}

// Moments and correlations over N = masses x calls samples per component; every tolerance is
// five standard errors of the estimate for independent standard normals.
TEST_F(randomForce, ComponentsAreIndependentStandardNormals) {
    const std::size_t n = 2000, calls = 60;
    const float magnitude = 3.0f;
    forceRandomGPU a(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, magnitude,
                     12345);
    forceRandomGPU b(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, magnitude,
                     12346);
    std::vector<std::vector<cl_float4>> fa(calls), fb(calls);
    for (std::size_t k = 0; k < calls; ++k) {
        a.calculateForce();
        b.calculateForce();
        fa[k] = readForces(cl, a, n);
        fb[k] = readForces(cl, b, n);
    }
    auto z = [&](const std::vector<std::vector<cl_float4>>& f, std::size_t k, std::size_t i, int c) {
        return f[k][i].s[c] / static_cast<double>(magnitude);
    };
    const double N = double(n * calls);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        double s1 = 0, s2 = 0, s4 = 0;
        for (std::size_t k = 0; k < calls; ++k)
            for (std::size_t i = 0; i < n; ++i) {
                const double v = z(fa, k, i, c);
                s1 += v;
                s2 += v * v;
                s4 += v * v * v * v;
            }
        const double mean = s1 / N, var = s2 / N - mean * mean, kurt = s4 / N / (var * var);
        EXPECT_LT(std::fabs(mean), 5 / std::sqrt(N));
        EXPECT_LT(std::fabs(var - 1), 5 * std::sqrt(2 / N));
        EXPECT_LT(std::fabs(kurt - 3), 5 * std::sqrt(24 / N));
    }
    // Correlations of pairs that must be independent: components of one draw, neighbouring
    // masses, successive calls of one mass, and one mass under two seeds.
    auto correlation = [&](auto first, auto second, std::size_t kMax, std::size_t iMax) {
        double sxy = 0, count = 0;
        for (std::size_t k = 0; k < kMax; ++k)
            for (std::size_t i = 0; i < iMax; ++i) {
                sxy += first(k, i) * second(k, i);
                ++count;
            }
        return std::make_pair(sxy / count, 5 / std::sqrt(count));
    };
    const std::pair<const char*, std::pair<double, double>> checks[] = {
        {"x with y", correlation([&](auto k, auto i) { return z(fa, k, i, 0); },
                                 [&](auto k, auto i) { return z(fa, k, i, 1); }, calls, n)},
        {"x with z", correlation([&](auto k, auto i) { return z(fa, k, i, 0); },
                                 [&](auto k, auto i) { return z(fa, k, i, 2); }, calls, n)},
        {"neighbouring masses",
         correlation([&](auto k, auto i) { return z(fa, k, i, 0); },
                     [&](auto k, auto i) { return z(fa, k, i + 1, 0); }, calls, n - 1)},
        {"successive calls", correlation([&](auto k, auto i) { return z(fa, k, i, 2); },
                                         [&](auto k, auto i) { return z(fa, k + 1, i, 2); }, calls - 1, n)},
        {"two seeds", correlation([&](auto k, auto i) { return z(fa, k, i, 1); },
                                  [&](auto k, auto i) { return z(fb, k, i, 1); }, calls, n)},
    };
    for (const auto& check : checks)
        EXPECT_LT(std::fabs(check.second.first), check.second.second) << check.first;
}

TEST_F(randomForce, IntegerProfileFile) {
    const std::size_t n = 5;
    forceRandomGPU force(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, 1.0f, 3);
    const std::string dir = testutil::tempDir(), file = dir + "/profile.txt";
    testutil::writeFile(file, "old content\n");
    // Before any generation: the mode is set up and zeros are written, replacing the file.
    ASSERT_TRUE(force.saveRandomIntegers(file, false));
    std::string zeros;
    for (std::size_t i = 0; i < 4 * n; ++i)
        zeros += "0\n";
    EXPECT_EQ(testutil::readFile(file), zeros);
    // A profile of k steps: the first truncates, the others append, 4 n lines each.
    const int steps = 3;
    bool negative = false;
    for (int i = 0; i < steps; ++i) {
        force.generateRandomIntegers();
        ASSERT_TRUE(force.saveRandomIntegers(file, i != 0));
    }
    std::vector<std::string> lines = testutil::lines(testutil::readFile(file));
    ASSERT_EQ(lines.size(), 4 * n * steps);
    for (const std::string& l : lines) {
        std::size_t used = 0;
        const long long v = std::stoll(l, &used);
        EXPECT_EQ(used, l.size());
        EXPECT_GE(v, INT32_MIN);
        EXPECT_LE(v, INT32_MAX);
        negative |= v < 0;
    }
    EXPECT_TRUE(negative);  // words of 2^31 and above print as negative numbers
    // The force buffer is untouched by integer mode.
    EXPECT_EQ(force.maxForce(), 0.0f);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(force.saveRandomIntegers(dir + "/missing/profile.txt", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Unable to open " + dir + "/missing/profile.txt.\nNo such file or directory\n");
}

}  // namespace

// Physics through the whole program: free-bead diffusion, and long chain runs free of NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"
#include "zantrelRun.h"

using zantrelRun::linesStartingWith;
using zantrelRun::readOutput;
using zantrelRun::zantrel;

namespace {

// Generator values of a DNA bead (1e-8 m separation, 25 C, 1 cP, 2 ns, damping radius 8e-9 m).
constexpr double kMass = 3.3888888888888893e-20;
constexpr double kDamping = 4449731233.937018;  // 6*pi*eta*r / m
constexpr double kRandomForce = 2.785541148155766e-11;
constexpr double kTimeStep = 2e-09;

// Free beads (no springs, collisions off) all start at the origin, so every printed position is
// the bead's displacement. The drag is gamma = m * damping; the random force of standard
// deviation F per component implies kB*T = F^2 * dt / (2 * gamma), so D = kB*T / gamma and the
// mean-square displacement is 6 * D * t once the velocity has relaxed (after m / gamma, a tenth
// of a step here).
//
// The implicit Euler step with drag is v' = a * (v + dt * xi / m) with a = 1 / (1 + dt * gamma / m),
// x' = x + dt * v', from rest. After K steps each coordinate is a sum of independent normal
// kicks with variance (dt * F / gamma)^2 * sum_{j=1..K} (1 - a^j)^2: 2 * D * t up to the start-up
// term, which the expectation below keeps exactly.
TEST(Physics, FreeBeadsDiffuseAsTheirDragAndThermalForceImply) {
    const int beads = 2000;
    char settings[512];
    std::snprintf(settings, sizeof settings,
                  "structure {\n  time_step %.17g\n  random_force %.17g\n  mass_damping %.17g\n"
                  "  mass_radius 4.5e-09\n  random_number_seed 1234\n",
                  kTimeStep, kRandomForce, kDamping);
    std::string structure = settings;
    char mass[64];
    std::snprintf(mass, sizeof mass, " %.17g 0 0 0\n", kMass);
    for (int i = 0; i < beads; ++i)
        structure += "  mass " + std::to_string(i) + mass;
    structure += "}\n";
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/free.cfg", structure);

    const auto r = zantrel({"-accelerate", "-1", "-save", dir + "/out.txt", "100", "10", dir + "/free.cfg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto output = readOutput(dir + "/out.txt");
    ASSERT_EQ(output.frames.size(), 11u);

    const double gamma = kMass * kDamping;
    const double kT = kRandomForce * kRandomForce * kTimeStep / (2 * gamma);
    const double D = kT / gamma;
    const double a = 1.0 / (1.0 + kTimeStep * gamma / kMass);
    const double kick = kTimeStep * kRandomForce / gamma;

    for (int frame : {1, 10}) {
        const int steps = 100 * frame;
        double sum = 0.0;
        for (int j = 1; j <= steps; ++j)
            sum += (1 - std::pow(a, j)) * (1 - std::pow(a, j));
        const double variance = kick * kick * sum;  // per coordinate
        const double t = steps * kTimeStep;
        // The start-up term is far below the statistical resolution.
        EXPECT_NEAR(3 * variance / (6 * D * t), 1.0, 1e-2);

        const auto& positions = output.frames[frame].positions;
        ASSERT_EQ(positions.size(), static_cast<size_t>(beads));
        double msd = 0.0, mean[3] = {0, 0, 0};
        for (const auto& p : positions) {
            msd += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            for (int c = 0; c < 3; ++c)
                mean[c] += p[c];
        }
        msd /= beads;
        // |x|^2 / variance is chi-squared with 3 degrees of freedom: the mean over N beads has a
        // relative standard deviation of sqrt(2 / (3 N)). Four of them.
        const double relative = 4 * std::sqrt(2.0 / (3.0 * beads));
        EXPECT_NEAR(msd / (3 * variance), 1.0, relative) << "after " << steps << " steps";
        // No drift: each mean coordinate is normal with standard deviation sqrt(variance / N).
        for (double m : mean)
            EXPECT_LT(std::abs(m / beads), 4 * std::sqrt(variance / beads));
    }
}

// The default chain of the generator over a long profile: every step is tested for NaN in every
// force and in the state. The default spheres never touch, so the same chain with spheres 10%
// wider than the bead spacing runs too: every neighbouring pair overlaps at every step, and
// every scheme must see that.
class LongChainRun : public ::testing::TestWithParam<int> {};

// Profiles the chain of genstrand with the given extra options; returns the collision-step count.
int profileChain(int scheme, const std::vector<std::string>& generatorOptions, int steps) {
    const std::string dir = testutil::tempDir();
    const std::string chain = dir + "/chain.cfg";
    std::vector<std::string> gen = {testutil::program("genstrand")};
    gen.insert(gen.end(), generatorOptions.begin(), generatorOptions.end());
    gen.push_back(chain);
    const auto made = testutil::run(gen);
    EXPECT_EQ(made.status, 0) << made.err;

    const auto r = zantrel({"-accelerate", std::to_string(scheme), "-profile", std::to_string(steps), chain});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(linesStartingWith(r.out, "NAN detected!").empty()) << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "Performed " + std::to_string(steps) + " time steps").size(), 1u)
        << r.out << r.err;
    const auto collisions = linesStartingWith(r.out, "Time steps with collisions: ");
    int count = -1;
    if (collisions.size() == 1) std::sscanf(collisions[0].c_str(), "Time steps with collisions: %d", &count);
    return count;
}

TEST_P(LongChainRun, StaysFreeOfNaN) {
    const int scheme = GetParam();
    const int plain = profileChain(scheme, {}, 1000);
    EXPECT_GE(plain, 0);
    if (scheme == -1) {
        EXPECT_EQ(plain, 0);
    }

    const int touching = profileChain(scheme, {"-collision_radius_factor", "1.1"}, 2000);
    EXPECT_EQ(touching, scheme == -1 ? 0 : 2000);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LongChainRun, ::testing::Values(-1, 0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("none")
                                                   : "scheme" + std::to_string(info.param);
                         });

}  // namespace

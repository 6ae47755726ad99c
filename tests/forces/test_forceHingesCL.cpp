// Guards the hinge force: minus the gradient of its bending energy, zero on a straight chain or
// a zero-length bond, and free of net force and torque.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "forceHingesCL.h"
#include "forceTestModel.h"

using forceReference::Vec3;
using forceTest::massModel;

namespace {

// Checks the bending force computed on an OpenCL device against host results in double precision.
// The tests with hinges describe them in a massModel, put positions in a device buffer, build
// forceHingesCL from both, and read forces only after a calculate call. The random chains tie the
// device to a closed formula and that formula to a numerical energy gradient. The remaining tests
// cover what needs no reference force: balance of force and torque, configurations that must give
// zero, and an absent hinge list.
class hingeForce : public clTestFixture {};

// -grad U by central differences of the double-precision energy: an independent route to the
// force, not the formula the kernel and the reference share.
std::vector<Vec3> minusEnergyGradient(const std::vector<Vec3>& x,
                                      const std::vector<std::array<std::size_t, 3>>& hinges, double kH,
                                      double h) {
    auto energy = [&](const std::vector<Vec3>& p) {
        double U = 0;
        for (const auto& t : hinges)
            U += forceReference::hingeEnergy(p[t[0]], p[t[1]], p[t[2]], kH);
        return U;
    };
    std::vector<Vec3> f(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // Fresh copies for each component keep every other coordinate at its original value,
            // so the energy difference belongs to this one alone.
            std::vector<Vec3> plus = x, minus = x;
            double* cp = c == 0 ? &plus[i].x : (c == 1 ? &plus[i].y : &plus[i].z);
            double* cm = c == 0 ? &minus[i].x : (c == 1 ? &minus[i].y : &minus[i].z);
            *cp += h;
            *cm -= h;
            // The two samples lie 2h apart, hence the divisor. For an energy x^2 at x = 3 with h =
            // 0.1 this is -(9.61 - 8.41) / 0.2 = -6, the exact force, because the second-order
            // error terms cancel.
            double g = -(energy(plus) - energy(minus)) / (2 * h);
            (c == 0 ? f[i].x : (c == 1 ? f[i].y : f[i].z)) = g;
        }
    return f;
}

struct randomCase {
    const char* what;
    std::size_t n;
    double bond;  // m
    double kH;    // N
    double bend;  // spread of the random bending
    unsigned seed;
};

const randomCase randomCases[] = {
    {"gently bent chain", 7, 1.0, 2.0, 0.3, 1},
    {"strongly bent chain", 7, 1.0, 0.5, 1.5, 2},
    {"SI scale", 6, 1e-8, 4e-12, 0.8, 3},
};

TEST_F(hingeForce, IsMinusTheGradientOfTheBendingEnergy) {
    for (const randomCase& c : randomCases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> u(-1, 1);
        massModel model(c.n);
        std::vector<std::array<std::size_t, 3>> hinges;
        // Written as i + 2 < n because n - 2 would wrap for an unsigned n below 2. Seven masses
        // give five overlapping hinges, 0-1-2 to 4-5-6.
        for (std::size_t i = 0; i + 2 < c.n; ++i) {
            hinges.push_back({i, i + 1, i + 2});
            model.hinge(i, i + 1, i + 2, c.kH);
        }
        std::vector<Vec3> x(c.n);
        for (std::size_t i = 1; i < c.n; ++i) {
            // The x part stays between 0.8 and 1.2, so the norm divided by below cannot be zero.
            // After scaling, a bond is 0.8 to 1.2 times c.bond long, however large the bend.
            Vec3 step{1 + 0.2 * u(rng), c.bend * u(rng), c.bend * u(rng)};
            x[i] = x[i - 1] + (c.bond / forceReference::norm(step) * (1 + 0.2 * u(rng))) * step;
        }
        // Must precede both the upload and the reference calculations: all three routes then start
        // from the same positions, and input rounding is not mistaken for a force error.
        x = forceTest::asStored(x);
        clServices::buffer position = cl.buffer(forceTest::toFloat4(x));
        forceHingesCL force(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, 4, cl.device,
                            position, model.hinges);
        // Inner masses of a chain sit in three hinges, for example mass 2 in 0-1-2, 1-2-3 and
        // 2-3-4, so three slots are needed per mass.
        EXPECT_EQ(force.getForceSlots(), 3u);
        force.calculateForceAndJacobian();
        std::vector<Vec3> got = forceTest::massForces(cl, force, c.n);

        // Rounded to float first, since a value such as 4e-12 has no exact float form and the
        // references should use the rounded stiffness.
        const double kH = float(c.kH);
        // The step scales with the bond: a fixed 1e-5 would be a thousand times the 1e-8 bond of
        // the SI case.
        std::vector<Vec3> byGradient = minusEnergyGradient(x, hinges, kH, 1e-5 * c.bond);
        std::vector<Vec3> byFormula(c.n);
        for (const auto& t : hinges) {
            auto f = forceReference::hingeForces(x[t[0]], x[t[1]], x[t[2]], kH);
            for (int k = 0; k < 3; ++k)
                byFormula[t[k]] = byFormula[t[k]] + f[k];
        }
        // Tolerances are relative to the largest force on a mass, which lets one pair of bounds
        // serve forces near 1 and near 1e-12. A zero scale would make the strict comparisons below
        // impossible to pass.
        double scale = 0;
        for (const Vec3& f : byFormula)
            scale = std::max(scale, forceReference::norm(f));
        ASSERT_GT(scale, 0.0);
        for (std::size_t i = 0; i < c.n; ++i) {
            EXPECT_LT(forceReference::norm(byFormula[i] - byGradient[i]), 1e-6 * scale) << i;
            EXPECT_LT(forceReference::norm(got[i] - byFormula[i]), 1e-5 * scale) << i;
        }
    }
}

TEST_F(hingeForce, SumsToZeroWithoutNetTorque) {
    const forceReference::balance b = forceTest::balanceAtRandomPositions(
        cl, 8, 5,
        [](massModel& model, const std::function<double()>& random) {
            for (std::size_t i = 0; i + 2 < 8; ++i)
                model.hinge(i, i + 1, i + 2, 1 + 0.5 * random());
            model.hinge(0, 4, 7, 2.0);  // also a hinge over masses far apart in the list
        },
        [&](const massModel& model, cl_mem position, cl_mem) {
            return std::make_unique<forceHingesCL>(clTestContext::openCLDirectory(), cl.context, cl.queue,
                                                   model.masses.size(), 4, cl.device, position, model.hinges);
        });
    ASSERT_GT(b.magnitude, 0.0);
    EXPECT_LT(forceReference::norm(b.force), 1e-6 * b.magnitude);
    EXPECT_LT(forceReference::norm(b.torque), 1e-5 * b.magnitude);
}

// A straight chain is the energy minimum; a zero-length bond has no angle and gives zero rather
// than NaN.
TEST_F(hingeForce, StraightChainAndZeroLengthBondGiveZero) {
    // In the last row hinge 0-1-2 has two zero-length bonds and hinge 1-2-3 has one, so both
    // degenerate forms are evaluated.
    const struct {
        const char* what;
        std::vector<Vec3> x;
    } cases[] = {
        {"straight, even spacing", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
        {"straight, uneven spacing", {{0, 0, 0}, {0, 0.5, 0}, {0, 2, 0}, {0, 2.25, 0}}},
        {"zero-length bonds", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {2, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        massModel model(4);
        model.hinge(0, 1, 2, 3.0);
        model.hinge(1, 2, 3, 3.0);
        clServices::buffer position = cl.buffer(forceTest::toFloat4(c.x));
        forceHingesCL force(clTestContext::openCLDirectory(), cl.context, cl.queue, 4, 4, cl.device, position,
                            model.hinges);
        force.calculateForce();
        // Tested apart from the maximum, because a maximum built from comparisons can pass over
        // NaN.
        EXPECT_FALSE(force.hasNaN());
        EXPECT_LT(force.maxForce(), 1e-6f);
    }
}

TEST_F(hingeForce, NoHingesMeansNoProgramAndZeroForces) {
    clServices::buffer position = cl.buffer(std::vector<cl_float4>(2, makeFloat4(1, 2, 3)));
    testing::internal::CaptureStderr();
    // The directory does not exist, so an attempt to load a kernel source from it could not
    // succeed; the empty stderr below covers construction and evaluation alike.
    forceHingesCL force("/nonexistent", cl.context, cl.queue, 2, 4, cl.device, position, nullptr);
    force.calculateForceAndJacobian();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One slot per mass remains even without hinges, so the force can still be queried like any
    // other.
    EXPECT_EQ(force.getForceSlots(), 1u);
    EXPECT_EQ(force.getJacobianEntries(), 0u);
    EXPECT_EQ(force.maxForce(), 0.0f);
}

}  // namespace

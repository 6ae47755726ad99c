// Guards the five chain forces inside the force summation and the implicit Euler solver: the
// total force and merged Jacobian of a model, and the Boltzmann distribution of hinge angles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "forceCollisionsBruteSphere.h"
#include "forceHingesCL.h"
#include "forceMassDamping.h"
#include "forceRandomGPU.h"
#include "forceSpringsCL.h"
#include "forceTestModel.h"
#include "solverImplicitEuler.h"
#include "sumForces.h"

using forceReference::Mat3;
using forceReference::Vec3;
using forceTest::massModel;

namespace {

class chainInSolver : public clTestFixture {};

// The five forces of a model and their total, in the simulator's order of summation.
struct forceSet {
    std::unique_ptr<forceMassDamping> damping;
    std::unique_ptr<forceRandomGPU> random;
    std::unique_ptr<forceSpringsCL> springs;
    std::unique_ptr<forceHingesCL> hinges;
    std::unique_ptr<genericForce> collisions;
    std::unique_ptr<sumForces> total;

    forceSet(const clTestContext& cl, solverImplicitEuler& solver, const massModel& model,
             const std::vector<float>& mass, const std::vector<float>& dampingRate,
             const std::vector<float>& radius, float randomForce, int seed, float springDamping,
             float collisionConstant, bool withCollisions) {
        const std::string dir = clTestContext::openCLDirectory();
        const cl_ulong n = mass.size(), cap = 4;
        damping.reset(new forceMassDamping(dir, cl.context, cl.queue, n, cap, cl.device,
                                           solver.getVelocityBuffer(), mass.data(), dampingRate.data()));
        random.reset(new forceRandomGPU(dir, cl.context, cl.queue, n, cap, cl.device, randomForce, seed));
        springs.reset(new forceSpringsCL(dir, cl.context, cl.queue, n, cap, cl.device,
                                         solver.getPositionBuffer(), solver.getVelocityBuffer(),
                                         model.springs, springDamping));
        hinges.reset(new forceHingesCL(dir, cl.context, cl.queue, n, cap, cl.device,
                                       solver.getPositionBuffer(), model.hinges));
        if (withCollisions)
            collisions.reset(new forceCollisionsBruteSphere(dir, cl.context, cl.queue, n, cap, cl.device,
                                                            solver.getPositionBuffer(), radius.data(),
                                                            collisionConstant));
        else
            collisions.reset(new genericForce(dir, cl.context, cl.queue, n, cap, false));
        total.reset(
            new sumForces(dir, cl.context, cl.queue, n, cap, cl.device,
                          {damping.get(), springs.get(), collisions.get(), hinges.get(), random.get()}));
        solver.attachForces(total.get());
    }
};

// A folded chain of six beads whose two ends overlap: every force contributes, and no mass names
// more partners than the total's four slots hold, so the merged Jacobian is complete.
TEST_F(chainInSolver, TotalForceAndMergedJacobianOfAFoldedChain) {
    const std::size_t n = 6;
    const std::vector<Vec3> x0 = forceTest::asStored(
        {{0, 0, 0}, {1, 0, 0}, {1.8, 0.6, 0}, {1.5, 1.5, 0.2}, {0.6, 1.3, 0.1}, {0.1, 0.45, 0.05}});
    const std::vector<Vec3> v0 = forceTest::asStored(
        {{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, -0.3}, {0.2, 0.1, 0}, {0, 0, 0}, {-0.1, 0.1, 0.1}});
    massModel model(n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        model.spring(i, i + 1, 0.9, 20.0);
    for (std::size_t i = 0; i + 2 < n; ++i)
        model.hinge(i, i + 1, i + 2, 3.0);
    const std::vector<float> mass(n, 2.0f), rate = {0.5f, 1.0f, 1.5f, 0.5f, 1.0f, 1.5f}, radius(n, 0.3f);
    const float springDamping = 0.05f, kC = 40.0f;
    const std::vector<cl_float4> start = forceTest::toFloat4(x0);
    solverImplicitEuler solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-3f, start.data(), n,
                               cl.device, mass.data());
    ASSERT_FALSE(solver.error);
    forceSet f(cl, solver, model, mass, rate, radius, 0.0f, 1, springDamping, kC, true);
    ASSERT_EQ(f.total->getJacobianEntries(), 4u);
    cl.write(solver.getVelocityBuffer(), forceTest::toFloat4(v0));

    f.total->calculateForceAndJacobian();
    std::vector<Vec3> got = forceTest::massForces(cl, *f.total, n);
    forceTest::jacobianTables t = forceTest::readJacobian(cl, *f.total, n);

    // Independent double-precision sum of the laws, with the parameters as the device holds them.
    std::vector<Vec3> expected(n);
    std::vector<std::vector<Mat3>> posJ(n, std::vector<Mat3>(n)), velJ(n, std::vector<Mat3>(n));
    const double k = 20.0f, L0 = 0.9f, d = float(20.0f * springDamping);
    auto addBlock = [](std::vector<std::vector<Mat3>>& J, std::size_t i, std::size_t p, const Mat3& b) {
        J[i][p] = J[i][p] + b;
        J[i][i] = J[i][i] + (-1.0) * b;
    };
    const Mat3 identity = forceReference::axialTransverse({1, 0, 0}, 1, 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double drag = double(mass[i] * rate[i]);
        expected[i] = expected[i] + (-drag) * v0[i];
        velJ[i][i] = velJ[i][i] + (-drag) * identity;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        Vec3 fa = forceReference::springForceOnA(x0[i], x0[i + 1], v0[i], v0[i + 1], k, L0, d);
        expected[i] = expected[i] + fa;
        expected[i + 1] = expected[i + 1] - fa;
        const Mat3 b = forceReference::springBlockKept(x0[i], x0[i + 1], k, L0);
        addBlock(posJ, i, i + 1, b);
        addBlock(posJ, i + 1, i, b);
        addBlock(velJ, i, i + 1, d * identity);
        addBlock(velJ, i + 1, i, d * identity);
    }
    for (std::size_t i = 0; i + 2 < n; ++i) {
        auto h = forceReference::hingeForces(x0[i], x0[i + 1], x0[i + 2], 3.0);
        for (int c = 0; c < 3; ++c)
            expected[i + c] = expected[i + c] + h[c];
    }
    std::vector<double> r(radius.begin(), radius.end());
    std::vector<Vec3> collisions = forceReference::collisionForces(x0, r, kC);
    ASSERT_GT(forceReference::norm(collisions[0]), 0.0);  // the ends overlap
    for (std::size_t i = 0; i < n; ++i) {
        expected[i] = expected[i] + collisions[i];
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) addBlock(posJ, i, j, forceReference::collisionBlock(x0[i], x0[j], r[i], r[j], kC));
    }

    double scale = 0;
    for (const Vec3& e : expected)
        scale = std::max(scale, forceReference::norm(e));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LT(forceReference::norm(got[i] - expected[i]), 1e-5 * scale) << "mass " << i;
        ASSERT_LE(t.count[i], t.W);
        for (std::size_t p = 0; p < n; ++p) {
            Mat3 pos{}, vel{};
            for (std::size_t s = 0; s < t.count[i]; ++s)
                if (t.partner(i, s) == p) {
                    pos = pos + t.posBlock(i, s);
                    vel = vel + t.velBlock(i, s);
                }
            EXPECT_LT(forceTest::maxDiff(pos, posJ[i][p]), 1e-4 * k) << i << " " << p;
            EXPECT_LT(forceTest::maxDiff(vel, velJ[i][p]), 1e-5) << i << " " << p;
        }
    }

    // The solver steps the model on the device: the state stays finite and moves.
    for (int step = 0; step < 20; ++step) {
        solver.integrate();
        cl.finish();
    }
    std::vector<cl_float4> x;
    solver.getPositions(x);
    EXPECT_FALSE(solver.hasNaN());
    EXPECT_FALSE(f.total->hasNaN());
    EXPECT_NE(x[0].s[0], start[0].s[0]);
}

// Bent trimers with stiff springs in a heat bath: the bending angle must keep the Boltzmann
// distribution P(c) ~ exp(b c) on c = cos(angle) in [-1, 1], with b = kH s / (2 kB T), for which
// <c> = coth b - 1/b and <c^2> = 1 - 2 <c> / b. Units: kB T = 1, drag 1, bond 1. The trimers
// start from that distribution and are independent, so the standard error of each average comes
// from the spread of the per-trimer time averages.
TEST_F(chainInSolver, BentTrimersKeepTheBoltzmannDistributionOfTheAngle) {
    const std::size_t trimers = 2000, n = 3 * trimers;
    const double kT = 1, drag = 1, s = 1, beta = 2.0;  // b = kH s / (2 kT)
    const double kH = 2 * beta * kT / s, springK = 1000;
    const double dt = 5e-4, mass = 0.1 * drag * dt;  // overdamped: momentum relaxes within a step
    const int steps = 2000, every = 20;

    std::mt19937 rng(2027);
    std::uniform_real_distribution<double> u(0, 1);
    massModel model(n);
    std::vector<Vec3> x(n);
    for (std::size_t t = 0; t < trimers; ++t) {
        // Cosine drawn from exp(b c) on [-1, 1] by inverting its distribution function.
        const double c = 1 + std::log(1 - u(rng) * (1 - std::exp(-2 * beta))) / beta;
        const double phi = 2 * M_PI * u(rng);
        const Vec3 origin{5.0 * (t % 13), 5.0 * ((t / 13) % 13), 5.0 * (t / 169)};
        const double sn = std::sqrt(std::max(0.0, 1 - c * c));
        x[3 * t] = origin;
        x[3 * t + 1] = origin + Vec3{s, 0, 0};
        x[3 * t + 2] = x[3 * t + 1] + s * Vec3{c, sn * std::cos(phi), sn * std::sin(phi)};
        model.spring(3 * t, 3 * t + 1, s, springK);
        model.spring(3 * t + 1, 3 * t + 2, s, springK);
        model.hinge(3 * t, 3 * t + 1, 3 * t + 2, kH);
    }
    x = forceTest::asStored(x);
    const std::vector<float> masses(n, float(mass)), rate(n, float(drag / mass)), radius(n, 0.1f);
    const std::vector<cl_float4> start = forceTest::toFloat4(x);
    solverImplicitEuler solver(clTestContext::openCLDirectory(), cl.context, cl.queue, float(dt),
                               start.data(), n, cl.device, masses.data());
    ASSERT_FALSE(solver.error);
    const float randomForce = float(std::sqrt(2 * kT * drag / dt));
    forceSet f(cl, solver, model, masses, rate, radius, randomForce, 99, 0.0f, 0.0f, false);

    // Ten bins of equal probability under exp(b c); filled from the snapshots at steps 1000 and
    // 2000, six relaxation times of the angle apart, so their 2 x 2000 angles are independent.
    const int bins = 10;
    std::vector<double> edge(bins + 1);
    for (int k = 0; k <= bins; ++k)
        edge[k] = std::log(std::exp(-beta) + k * (std::exp(beta) - std::exp(-beta)) / bins) / beta;
    std::vector<int> histogram(bins, 0);

    std::vector<double> sum1(trimers, 0), sum2(trimers, 0);
    int samples = 0;
    std::vector<cl_float4> p;
    for (int step = 1; step <= steps; ++step) {
        solver.integrate();
        cl.finish();
        if (step % every) continue;
        solver.getPositions(p);
        ++samples;
        for (std::size_t t = 0; t < trimers; ++t) {
            const float* a = p[3 * t].s;
            const float* b = p[3 * t + 1].s;
            const float* c = p[3 * t + 2].s;
            const Vec3 e1{double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const Vec3 e2{double(c[0]) - b[0], double(c[1]) - b[1], double(c[2]) - b[2]};
            const double cosine =
                forceReference::dot(e1, e2) / (forceReference::norm(e1) * forceReference::norm(e2));
            sum1[t] += cosine;
            sum2[t] += cosine * cosine;
            if (step % 1000 == 0) {
                int k = 0;
                while (k + 1 < bins && cosine >= edge[k + 1])
                    ++k;
                ++histogram[k];
            }
        }
    }
    ASSERT_FALSE(solver.hasNaN());
    auto meanAndError = [&](const std::vector<double>& sums) {
        double m = 0, q = 0;
        for (double v : sums)
            m += v / samples;
        m /= trimers;
        for (double v : sums)
            q += (v / samples - m) * (v / samples - m);
        return std::make_pair(m, std::sqrt(q / (trimers - 1) / trimers));
    };
    const double c1 = forceReference::langevin(beta), c2 = 1 - 2 * c1 / beta;
    const auto [m1, e1] = meanAndError(sum1);
    const auto [m2, e2] = meanAndError(sum2);
    EXPECT_NEAR(m1, c1, 5 * e1) << "standard error " << e1;
    EXPECT_NEAR(m2, c2, 5 * e2) << "standard error " << e2;
    // The standard errors are what the sample size allows: the test can tell a few per cent.
    EXPECT_LT(e1, 0.01);
    // Pearson's chi-square with 9 degrees of freedom; 27.88 is its 0.1% upper quantile.
    const double expected = 2.0 * trimers / bins;
    double chi2 = 0;
    for (int k = 0; k < bins; ++k)
        chi2 += (histogram[k] - expected) * (histogram[k] - expected) / expected;
    EXPECT_LT(chi2, 27.88);
}

}  // namespace

// Guards the spring force and its position Jacobian against double-precision references and
// finite differences, and Newton's third law and zero torque of the elastic forces.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "forceSpringsCL.h"
#include "forceTestModel.h"

using forceReference::Mat3;
using forceReference::Vec3;
using forceTest::massModel;

namespace {

class springForce : public clTestFixture {};

struct randomCase {
    const char* what;
    std::size_t n;
    double length;  // scale of positions (m)
    double k;       // scale of spring constants (N/m)
    double speed;   // scale of velocities (m/s)
    float dampingFactor;
    unsigned seed;
};

// Random chains with extra cross springs, in order-one units and in the SI scale of a run.
const randomCase randomCases[] = {
    {"order one", 8, 1.0, 1.0, 1.0, 0.3f, 1},
    {"order one, no damping", 12, 1.0, 5.0, 1.0, 0.0f, 2},
    {"SI scale", 10, 1e-8, 1e-3, 1e-3, 1e-9f, 3},
};

TEST_F(springForce, MatchesTheDoublePrecisionLawOnRandomModels) {
    for (const randomCase& c : randomCases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> u(-1, 1), pos(0.5, 1.5);
        massModel model(c.n);
        struct springCase {
            std::size_t a, b;
            double L0, k;
        };
        std::vector<springCase> springs;
        for (std::size_t i = 0; i + 1 < c.n; ++i)
            springs.push_back({i, i + 1, 0, 0});
        for (std::size_t i = 0; i + 3 < c.n; i += 3)
            springs.push_back({i + 3, i, 0, 0});
        for (springCase& s : springs) {
            s.L0 = c.length * pos(rng);
            s.k = c.k * pos(rng);
            model.spring(s.a, s.b, s.L0, s.k);
        }
        std::vector<Vec3> x(c.n), v(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            x[i] = c.length * Vec3{double(i) + 0.4 * u(rng), 0.6 * u(rng), 0.6 * u(rng)};
            v[i] = c.speed * Vec3{u(rng), u(rng), u(rng)};
        }
        x = forceTest::asStored(x);
        v = forceTest::asStored(v);
        clServices::buffer position = cl.buffer(forceTest::toFloat4(x));
        clServices::buffer velocity = cl.buffer(forceTest::toFloat4(v));
        // A cap wide enough for every mass, so the Jacobian kernel's forces are checked too.
        forceSpringsCL force(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, 8, cl.device,
                             position, velocity, model.springs, c.dampingFactor);
        ASSERT_GT(force.getJacobianEntries(), 0u);

        std::vector<Vec3> expected(c.n);
        double scale = 0;
        for (const springCase& s : springs) {
            // Constants as the device holds them.
            const double k = float(s.k), L0 = float(s.L0), d = float(float(s.k) * c.dampingFactor);
            Vec3 f = forceReference::springForceOnA(x[s.a], x[s.b], v[s.a], v[s.b], k, L0, d);
            expected[s.a] = expected[s.a] + f;
            expected[s.b] = expected[s.b] - f;
            scale = std::max(scale, forceReference::norm(f));
        }
        for (int run = 0; run < 2; ++run) {
            if (run == 0)
                force.calculateForce();
            else
                force.calculateForceAndJacobian();
            std::vector<Vec3> got = forceTest::massForces(cl, force, c.n);
            for (std::size_t i = 0; i < c.n; ++i)
                EXPECT_LT(forceReference::norm(got[i] - expected[i]), 2e-6 * scale) << "mass " << i;
        }
    }
}

struct jacobianCase {
    const char* what;
    Vec3 r;  // x_B - x_A
    double L0;
};

const jacobianCase jacobianCases[] = {
    {"stretched", {1.5, 0, 0}, 1.0},
    {"compressed", {0, 0.6, 0}, 1.0},
    {"oblique, stretched", {0.7, -0.8, 0.9}, 1.1},
    {"oblique, compressed", {-0.3, 0.4, 0.5}, 1.0},
    {"at rest length", {0.6, 0.8, 0}, 1.0},
    {"zero rest length", {0.2, 0.3, -0.4}, 0.0},
};

// Masses 0 - 1 - 2 with a spring each side of mass 1, so mass 1 has two partner blocks.
TEST_F(springForce, JacobianIsTheKeptPartOfTheDerivative) {
    const double k = 2.5;
    for (const jacobianCase& c : jacobianCases) {
        SCOPED_TRACE(c.what);
        massModel model(3);
        model.spring(0, 1, c.L0, k);
        model.spring(1, 2, 1.0, 1.5);
        std::vector<Vec3> x =
            forceTest::asStored({{0.1, 0.2, 0.3}, {0.1 + c.r.x, 0.2 + c.r.y, 0.3 + c.r.z}, {0, 0, 0}});
        x[2] = x[1] + Vec3{0.3, 1.2, -0.2};
        x = forceTest::asStored(x);
        clServices::buffer position = cl.buffer(forceTest::toFloat4(x));
        clServices::buffer velocity = cl.buffer(std::vector<cl_float4>(3, makeFloat4(0, 0, 0)));
        forceSpringsCL force(clTestContext::openCLDirectory(), cl.context, cl.queue, 3, 4, cl.device,
                             position, velocity, model.springs, 0.0f);
        ASSERT_EQ(force.getJacobianEntries(), 3u);
        force.calculateForceAndJacobian();
        forceTest::jacobianTables t = forceTest::readJacobian(cl, force, 3);

        const Vec3 r = x[1] - x[0];
        const Vec3 n = (1 / forceReference::norm(r)) * r;
        const Mat3 onA = t.posBlockFor(0, 1), onB = t.posBlockFor(1, 0);
        const Mat3 fd = forceTest::finiteDifferenceBlock(cl, force, position, x, 0, 1, 1e-3);
        EXPECT_LT(forceTest::maxDiff(onA, forceReference::keptPart(fd, n)), 2e-3 * k);
        EXPECT_LT(forceTest::maxDiff(onA, forceReference::springBlockKept(x[0], x[1], float(k), float(c.L0))),
                  1e-5 * k);
        // The exact block differs from the kept one exactly where the spring is compressed.
        const bool compressed = forceReference::norm(r) < c.L0 - 0.01;
        EXPECT_EQ(forceTest::maxDiff(fd, onA) > 0.05 * k, compressed);
        // Both ends carry the same symmetric block.
        EXPECT_LT(forceTest::maxDiff(onA, onB), 1e-6 * k);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(onA[a][b], onA[b][a], 1e-6 * k);
        // Self blocks are minus the sum of the partner blocks: mass 1 has two.
        for (std::size_t m = 0; m < 3; ++m) {
            Mat3 partners{};
            for (std::size_t s = 1; s < t.count[m]; ++s)
                partners = partners + t.posBlock(m, s);
            EXPECT_LT(forceTest::maxDiff(t.posBlock(m, 0), (-1.0) * partners), 1e-6 * k);
        }
        const Mat3 fdSelf = forceTest::finiteDifferenceBlock(cl, force, position, x, 0, 0, 1e-3);
        EXPECT_LT(forceTest::maxDiff(t.posBlock(0, 0), (-1.0) * forceReference::keptPart((-1.0) * fdSelf, n)),
                  2e-3 * k);
    }
}

// Coincident ends give zero, not NaN, in the force and in the blocks; damping still acts.
TEST_F(springForce, CoincidentEndsGiveZeroNotNaN) {
    massModel model(2);
    model.spring(0, 1, 1.0, 3.0);
    const std::vector<cl_float4> x = {makeFloat4(0.5f, 0.5f, 0.5f), makeFloat4(0.5f, 0.5f, 0.5f)};
    clServices::buffer position = cl.buffer(x);
    clServices::buffer velocity = cl.buffer(std::vector<cl_float4>{makeFloat4(0, 0, 0), makeFloat4(1, 0, 0)});
    forceSpringsCL force(clTestContext::openCLDirectory(), cl.context, cl.queue, 2, 4, cl.device, position,
                         velocity, model.springs, 0.5f);
    force.calculateForceAndJacobian();
    std::vector<Vec3> f = forceTest::massForces(cl, force, 2);
    EXPECT_FALSE(force.hasNaN());
    EXPECT_FLOAT_EQ(f[0].x, 1.5f);  // d (v_B - v_A) with d = 3 * 0.5
    EXPECT_EQ(f[0].y, 0.0);
    EXPECT_FLOAT_EQ(f[1].x, -1.5f);
    forceTest::jacobianTables t = forceTest::readJacobian(cl, force, 2);
    for (std::size_t m = 0; m < 2; ++m)
        for (std::size_t s = 0; s < 2; ++s)
            EXPECT_EQ(forceReference::maxAbs(t.posBlock(m, s)), 0.0);
}

// Without damping the spring forces of any model sum to zero and exert no net torque.
TEST_F(springForce, ElasticForcesConserveMomentumAndAngularMomentum) {
    const forceReference::balance b = forceTest::balanceAtRandomPositions(
        cl, 9, 11,
        [](massModel& model, const std::function<double()>& random) {
            for (std::size_t i = 0; i < 9; ++i)
                for (std::size_t j = i + 1; j < 9; j += 2)
                    model.spring(i, j, 0.8 + 0.3 * random(), 2 + random());
        },
        [&](const massModel& model, cl_mem position, cl_mem velocity) {
            return std::make_unique<forceSpringsCL>(clTestContext::openCLDirectory(), cl.context, cl.queue,
                                                    model.masses.size(), 4, cl.device, position, velocity,
                                                    model.springs, 0.0f);
        });
    EXPECT_LT(forceReference::norm(b.force), 1e-6 * b.magnitude);
    EXPECT_LT(forceReference::norm(b.torque), 1e-6 * b.magnitude);
}

TEST_F(springForce, NoSpringsMeansNoProgramAndZeroForces) {
    clServices::buffer position = cl.buffer(std::vector<cl_float4>(3, makeFloat4(1, 2, 3)));
    // A directory without kernel files: it is not even looked into.
    testing::internal::CaptureStderr();
    forceSpringsCL force("/nonexistent", cl.context, cl.queue, 3, 4, cl.device, position, position, nullptr,
                         1.0f);
    force.calculateForceAndJacobian();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(force.getForceSlots(), 1u);
    EXPECT_EQ(force.getJacobianEntries(), 0u);
    EXPECT_EQ(force.maxForce(), 0.0f);
}

}  // namespace

// Guards the all-pairs sphere collisions: forces against the double-precision reference, the kept
// Jacobian against finite differences, the symmetric choice of kept partners, and contact ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "forceCollisionsBruteSphere.h"
#include "forceTestModel.h"

using forceReference::Mat3;
using forceReference::Vec3;

namespace {

class bruteCollisions : public clTestFixture {
  protected:
    // A force over the given spheres; position is the buffer it reads.
    struct model {
        clServices::buffer position;
        std::unique_ptr<forceCollisionsBruteSphere> force;
    };
    void build(model& m, const std::vector<Vec3>& x, const std::vector<double>& radius, float kC,
               cl_ulong cap = 4) {
        m.position = cl.buffer(forceTest::toFloat4(x));
        std::vector<float> r(radius.begin(), radius.end());
        m.force = std::make_unique<forceCollisionsBruteSphere>(clTestContext::openCLDirectory(), cl.context,
                                                               cl.queue, x.size(), cap, cl.device, m.position,
                                                               r.data(), kC);
    }
};

// Random clusters dense enough that most spheres touch several others.
void randomCluster(unsigned seed, std::size_t n, double box, double rMin, double rMax, std::vector<Vec3>& x,
                   std::vector<double>& radius) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    x.resize(n);
    radius.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = {box * u(rng), box * u(rng), box * u(rng)};
        radius[i] = float(rMin + (rMax - rMin) * u(rng));
    }
    x = forceTest::asStored(x);
}

TEST_F(bruteCollisions, ForcesMatchTheAllPairsReference) {
    const struct {
        const char* what;
        std::size_t n;
        double box, rMin, rMax, kC;
        unsigned seed;
    } cases[] = {
        {"dense, order one", 16, 2.0, 0.3, 0.6, 3.0, 1},
        {"sparse, many free spheres", 40, 6.0, 0.2, 0.5, 1.0, 2},
        {"SI scale", 16, 2e-8, 3e-9, 6e-9, 1e-3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Vec3> x;
        std::vector<double> radius;
        randomCluster(c.seed, c.n, c.box, c.rMin, c.rMax, x, radius);
        const double kC = float(c.kC);
        std::vector<Vec3> expected = forceReference::collisionForces(x, radius, kC);
        double scale = 0;
        std::size_t free = 0;
        for (const Vec3& f : expected) {
            scale = std::max(scale, forceReference::norm(f));
            free += forceReference::norm(f) == 0;
        }
        ASSERT_GT(scale, 0.0);
        model m;
        build(m, x, radius, float(c.kC), 4);
        for (int run = 0; run < 2; ++run) {
            if (run == 0)
                m.force->calculateForce();
            else
                m.force->calculateForceAndJacobian();
            std::vector<Vec3> got = forceTest::massForces(cl, *m.force, c.n);
            for (std::size_t i = 0; i < c.n; ++i) {
                EXPECT_LT(forceReference::norm(got[i] - expected[i]), 1e-5 * scale) << i;
                if (forceReference::norm(expected[i]) == 0) {
                    EXPECT_EQ(forceReference::norm(got[i]), 0.0);
                }
            }
        }
        // Balance: no net force and no net torque.
        std::vector<Vec3> got = forceTest::massForces(cl, *m.force, c.n);
        const forceReference::balance b = forceReference::netForceAndTorque(x, got);
        EXPECT_LT(forceReference::norm(b.force), 1e-5 * scale);
        EXPECT_LT(forceReference::norm(b.torque), 1e-5 * scale * c.box);
    }
}

// One pair at 1% and 20% overlap along different directions, plus a third sphere touching mass 0
// so its self block sums two contacts.
TEST_F(bruteCollisions, JacobianIsTheKeptPartOfTheDerivative) {
    const struct {
        const char* what;
        Vec3 direction;
        double overlap;  // fraction of r_0 + r_1
    } cases[] = {
        {"1% overlap along x", {1, 0, 0}, 0.01},
        {"20% overlap along x", {1, 0, 0}, 0.20},
        {"1% overlap, oblique", {0.3, -0.5, 0.8}, 0.01},
        {"20% overlap, oblique", {-0.6, 0.2, 0.4}, 0.20},
    };
    const float kC = 4.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> radius = {0.5, 0.7, 0.4};
        const Vec3 n = (1 / forceReference::norm(c.direction)) * c.direction;
        const double d = (radius[0] + radius[1]) * (1 - c.overlap);
        std::vector<Vec3> x = {{0.1, 0.2, 0.3}, {0, 0, 0}, {0, 0, 0}};
        x[1] = x[0] + d * n;
        // A second contact of mass 0, transverse to the first (overlap 0.1, not touching 1).
        Vec3 side = forceReference::cross(n, {0.3, 0.4, 0.5});
        x[2] = x[0] + (0.8 / forceReference::norm(side)) * side;
        x = forceTest::asStored(x);
        model m;
        build(m, x, radius, kC, 4);
        m.force->calculateForceAndJacobian();
        forceTest::jacobianTables t = forceTest::readJacobian(cl, *m.force, 3);
        ASSERT_EQ(t.W, 3u);  // the cap limited to n
        ASSERT_EQ(t.count[0], 3u);
        ASSERT_EQ(t.count[1], 2u);

        const Vec3 r = x[0] - x[1];
        const Vec3 u = (1 / forceReference::norm(r)) * r;
        const Mat3 fd = forceTest::finiteDifferenceBlock(cl, *m.force, m.position, x, 0, 1, 1e-4);
        const Mat3 block = t.posBlockFor(0, 1);
        EXPECT_LT(forceTest::maxDiff(block, forceReference::keptPart(fd, u)), 2e-3 * kC);
        EXPECT_LT(
            forceTest::maxDiff(block, forceReference::collisionBlock(x[0], x[1], radius[0], radius[1], kC)),
            1e-5 * kC);
        // What is dropped is the transverse part, -kC * overlap / d (negative while compressed).
        const double len = forceReference::norm(r);
        double trace = 0, axial = 0;
        for (int a = 0; a < 3; ++a) {
            trace += fd[a][a];
            for (int b = 0; b < 3; ++b)
                axial += forceReference::component(u, a) * fd[a][b] * forceReference::component(u, b);
        }
        EXPECT_NEAR((trace - axial) / 2, -kC * (radius[0] + radius[1] - len) / len, 2e-3 * kC);
        EXPECT_NEAR(axial, kC, 2e-3 * kC);
        EXPECT_LT(forceTest::maxDiff(block, t.posBlockFor(1, 0)), 1e-6 * kC);
        // Self block: minus the kept blocks of both contacts, i.e. the finite difference plus
        // the dropped transverse parts.
        Mat3 fdSelf = forceTest::finiteDifferenceBlock(cl, *m.force, m.position, x, 0, 0, 1e-4);
        for (std::size_t p : {1, 2})
            fdSelf = fdSelf + forceReference::collisionBlockExact(x[0], x[p], radius[0], radius[p], kC) +
                     (-1.0) * forceReference::collisionBlock(x[0], x[p], radius[0], radius[p], kC);
        EXPECT_LT(forceTest::maxDiff(t.posBlock(0, 0), fdSelf), 2e-3 * kC);
        EXPECT_LT(forceTest::maxDiff(t.posBlock(0, 0), forceReference::collisionSelfBlock(x, radius, 0, kC)),
                  1e-5 * kC);
        // Velocity blocks stay zero: the force depends on positions only.
        for (std::size_t s = 0; s < t.W; ++s)
            EXPECT_EQ(forceReference::maxAbs(t.velBlock(0, s)), 0.0);
    }
}

// A mass touching more spheres than its slots hold keeps a symmetric set of partners: a pair is in
// both rows or in neither, chosen by depth of overlap.
TEST_F(bruteCollisions, PartnersBeyondTheSlotsAreChosenSymmetrically) {
    const struct {
        const char* what;
        unsigned seed;
        std::size_t n;
        double box;
        cl_ulong cap;
    } cases[] = {
        {"one crowded mass", 0, 7, 0, 4},
        {"random dense cluster, cap 4", 7, 20, 2.0, 4},
        {"random dense cluster, cap 3", 8, 20, 2.0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Vec3> x;
        std::vector<double> radius;
        if (c.box == 0) {
            // Mass 0 touches six spheres with overlaps 0.06, 0.12, ... 0.36.
            x = {{0, 0, 0}};
            radius = {0.5};
            const Vec3 dirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
            for (int k = 0; k < 6; ++k) {
                radius.push_back(0.5);
                x.push_back((1.0 - 0.06 * (k + 1)) * dirs[k]);
            }
            x = forceTest::asStored(x);
        } else {
            randomCluster(c.seed, c.n, c.box, 0.3, 0.6, x, radius);
        }
        model m;
        build(m, x, radius, 2.0f, c.cap);
        m.force->calculateForceAndJacobian();
        forceTest::jacobianTables t = forceTest::readJacobian(cl, *m.force, x.size());
        const auto ranked = forceReference::rankedPartners(x, radius);
        const auto kept = forceReference::keptPartners(x, radius, t.W);
        std::size_t crowded = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            crowded += ranked[i].size() > t.W - 1;
            ASSERT_GE(t.count[i], 1u);
            ASSERT_LE(t.count[i], t.W);
            EXPECT_EQ(t.partner(i, 0), i);
            std::set<cl_ulong> device;
            for (std::size_t s = 1; s < t.count[i]; ++s)
                device.insert(t.partner(i, s));
            EXPECT_EQ(device, std::set<cl_ulong>(kept[i].begin(), kept[i].end())) << "mass " << i;
            for (cl_ulong j : device) {
                // Symmetric set and equal blocks in both rows.
                EXPECT_LT(forceTest::maxDiff(t.posBlockFor(i, j), t.posBlockFor(j, i)), 1e-6);
                EXPECT_LT(forceTest::maxDiff(t.posBlockFor(i, j), forceReference::collisionBlock(
                                                                      x[i], x[j], radius[i], radius[j], 2.0)),
                          1e-5);
            }
            // Unused slots hold zero blocks.
            for (std::size_t s = t.count[i]; s < t.W; ++s)
                EXPECT_EQ(forceReference::maxAbs(t.posBlock(i, s)), 0.0);
            // The self block covers every contact, kept or not.
            EXPECT_LT(
                forceTest::maxDiff(t.posBlock(i, 0), forceReference::collisionSelfBlock(x, radius, i, 2.0)),
                1e-5);
        }
        EXPECT_GT(crowded, 0u);
        if (c.box == 0) {
            // The deepest three contacts of mass 0 are the last three spheres, and their blocks
            // are the kept part of the derivative of the force on 0 alone.
            EXPECT_EQ(kept[0], (std::vector<std::size_t>{6, 5, 4}));
            for (std::size_t j : kept[0]) {
                const Mat3 fd = forceTest::finiteDifferenceBlock(cl, *m.force, m.position, x, 0, j, 1e-4);
                const Vec3 e = (1 / forceReference::norm(x[0] - x[j])) * (x[0] - x[j]);
                EXPECT_LT(forceTest::maxDiff(t.posBlockFor(0, j), forceReference::keptPart(fd, e)), 4e-3);
            }
        }
    }
}

// Contact that ends between two evaluations leaves no force and no partner behind; spheres at one
// point do not interact (no NaN).
TEST_F(bruteCollisions, EndedContactAndCoincidentSpheresLeaveNothing) {
    const std::vector<double> radius = {0.5, 0.5, 0.5};
    std::vector<Vec3> touching = {{0, 0, 0}, {0.9, 0, 0}, {5, 5, 5}};
    model m;
    build(m, touching, radius, 1.0f, 4);
    m.force->calculateForceAndJacobian();
    forceTest::jacobianTables t = forceTest::readJacobian(cl, *m.force, 3);
    ASSERT_EQ(t.count[0], 2u);
    ASSERT_EQ(t.partner(0, 1), 1u);

    const std::vector<std::vector<Vec3>> after = {
        {{0, 0, 0}, {1.01, 0, 0}, {5, 5, 5}},  // apart
        {{0, 0, 0}, {0, 0, 0}, {5, 5, 5}},     // at the same point
    };
    for (const auto& x : after) {
        for (int run = 0; run < 2; ++run) {
            cl.write(m.position, forceTest::toFloat4(x));
            if (run == 0)
                m.force->calculateForceAndJacobian();
            else
                m.force->calculateForce();
            EXPECT_FALSE(m.force->hasNaN());
            EXPECT_EQ(m.force->maxForce(), 0.0f);
        }
        m.force->calculateForceAndJacobian();
        t = forceTest::readJacobian(cl, *m.force, 3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t.count[i], 1u);
            EXPECT_EQ(t.partner(i, 0), i);
            for (std::size_t s = 0; s < t.W; ++s)
                EXPECT_EQ(forceReference::maxAbs(t.posBlock(i, s)), 0.0);
        }
    }
}

TEST_F(bruteCollisions, JacobianTablesAtConstructionAndWithoutJacobian) {
    const std::vector<double> radius = {0.5, 0.5};
    const std::vector<Vec3> x = {{0, 0, 0}, {0.8, 0, 0}};
    {
        model m;
        build(m, x, radius, 1.0f, 4);
        forceTest::jacobianTables t = forceTest::readJacobian(cl, *m.force, 2);
        EXPECT_EQ(t.W, 2u);  // the cap limited to n
        EXPECT_EQ(t.count, (std::vector<cl_ulong>{1, 1}));
        EXPECT_EQ(t.index, (std::vector<cl_ulong>{0, 1, 0, 0}));
    }
    {
        model m;
        testing::internal::CaptureStderr();
        build(m, x, radius, 1.0f, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m.force->getJacobianEntries(), 0u);
        m.force->calculateForceAndJacobian();
        std::vector<Vec3> f = forceTest::massForces(cl, *m.force, 2);
        EXPECT_NEAR(f[0].x, -0.2, 1e-6);
        EXPECT_NEAR(f[1].x, 0.2, 1e-6);
    }
}

}  // namespace

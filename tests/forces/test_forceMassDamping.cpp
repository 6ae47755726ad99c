// Guards the drag force -d v with d = mass x damping, its constant Jacobian and its explicit form.
#include <gtest/gtest.h>

#include <vector>

#include "forceMassDamping.h"
#include "forceTestModel.h"

namespace {

// Checks a drag force that depends on each mass's own velocity, both as a force and as a
// derivative table. One test gives the table room and compares each mass with a host product of
// mass and damping; the other sets the room to zero and expects the same kind of force without a
// table. Velocities are read from a shared device buffer, so its contents at evaluation time
// decide the result.
class massDamping : public clTestFixture {};

TEST_F(massDamping, DragFollowsTheVelocityBufferAndTheTablesHoldMinusD) {
    // Eight masses: an exact multiple of the work-group multiple, so extra work items exist.
    const std::size_t n = 8;
    std::vector<float> mass(n), damping(n);
    std::vector<cl_float4> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        mass[i] = 1e-21f * (i + 1);
        damping[i] = i == 3 ? 0.0f : 2.5e8f * (i + 2);  // mass 3 has no drag
        v[i] = makeFloat4(0.1f * i, -0.2f, 0.3f * i * i, 7.0f);
    }
    clServices::buffer velocity = cl.buffer(v);
    forceMassDamping force(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, velocity,
                           mass.data(), damping.data());
    ASSERT_EQ(force.getJacobianEntries(), 1u);

    // The velocity as it is when the kernel runs, not at construction.
    for (cl_float4& e : v)
        e.s[1] = 0.4f;
    // Every y velocity changes from -0.2 to 0.4 after construction. Mass 0 has d = 1e-21 * 5e8 =
    // 5e-13, so its y force must be -2e-13; a stale copy would give +1e-13.
    cl.write(velocity, v);
    force.calculateForceAndJacobian();
    cl.finish();
    std::vector<cl_float4> f = cl.read<cl_float4>(force.getForceBuffer(), n);
    forceTest::jacobianTables t = forceTest::readJacobian(cl, force, n);
    for (std::size_t i = 0; i < n; ++i) {
        // The product is formed in float and only then widened, so the expected d includes
        // single-precision rounding.
        const double d = double(mass[i] * damping[i]);
        // For mass 3 d is zero and so is the tolerance, which demands an exactly zero force.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(f[i].s[c], -d * v[i].s[c], 1e-6 * d * (1 + std::fabs(v[i].s[c])));
        EXPECT_EQ(t.count[i], 1u);
        EXPECT_EQ(t.partner(i, 0), i);
        const forceReference::Mat3 vb = t.velBlock(i, 0);
        // The derivative of -d v by v is -d on the diagonal and zero elsewhere, whatever the
        // velocity.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_FLOAT_EQ(vb[a][b], a == b ? -float(d) : 0.0f);
        EXPECT_EQ(forceReference::maxAbs(t.posBlock(i, 0)), 0.0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(t.vel[c][i].s[3], 0.0f);
    }
    // Mass 3 moves at 0.3 along x, so this zero comes from its damping and not from rest.
    EXPECT_EQ(f[3].s[0], 0.0f);
}

TEST_F(massDamping, CapZeroMakesItExplicit) {
    const std::vector<float> mass = {2.0f, 3.0f}, damping = {0.5f, 1.0f};
    clServices::buffer velocity =
        cl.buffer(std::vector<cl_float4>{makeFloat4(1, 2, 3), makeFloat4(-1, 0, 1)});
    testing::internal::CaptureStderr();
    forceMassDamping force(clTestContext::openCLDirectory(), cl.context, cl.queue, 2, 0, cl.device, velocity,
                           mass.data(), damping.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Force Mass Damping will be treated explicitly\n");
    EXPECT_EQ(force.getJacobianEntries(), 0u);
    force.calculateForceAndJacobian();
    cl.finish();
    std::vector<cl_float4> f = cl.read<cl_float4>(force.getForceBuffer(), 2);
    // Here d is 2 * 0.5 = 1 and 3 * 1 = 3, so z velocity 3 gives -3 and x velocity -1 gives +3.
    EXPECT_FLOAT_EQ(f[0].s[2], -3.0f);
    EXPECT_FLOAT_EQ(f[1].s[0], 3.0f);
}

}  // namespace

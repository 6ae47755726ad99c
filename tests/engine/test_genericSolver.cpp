// Solver base: initial state, frame and velocity texts, host-copy caching and diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clTestContext.h"
#include "genericSolver.h"
#include "sumForces.h"
#include "testForces.h"

namespace {

// Tests genericSolver without a derived integration scheme: the state it starts with, the texts it
// prints, its diagnostics and its bare step. Positions and velocities live in device buffers with
// host copies, and each copy has its own flag saying whether it is current. This subclass makes
// the flags and the velocity copy public, so that a test can declare a copy stale, or plant values
// and send them to the device with writeVelocities. Forces must be attached before integrate,
// which otherwise ends the process.
class openSolver : public genericSolver {
  public:
    using genericSolver::genericSolver;
    using genericSolver::hostVelocities;
    using genericSolver::positionsCurrent;
    using genericSolver::velocitiesCurrent;
};

class SolverBase : public clTestFixture {
  protected:
    // The 9 in the first w shows that the solver clears that component instead of passing it on.
    std::vector<cl_float4> start = {makeFloat4(0.1234567f, -1, 2e-9f, 9), makeFloat4(0, 3.5f, 1e6f)};
};

TEST_F(SolverBase, StartsAtTheGivenPositionsAndAtRest) {
    openSolver solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(), 2);
    EXPECT_EQ(solver.getMassCount(), 2u);
    EXPECT_EQ(solver.positionsToString(0), "Time 0\n0.123457 -1 2e-09\n0 3.5 1e+06\n");
    EXPECT_EQ(solver.positionsToString(0.5), "Time 0.5\n0.123457 -1 2e-09\n0 3.5 1e+06\n");
    EXPECT_EQ(solver.velocitiesToString(), "Velocity\n0 0 0\n0 0 0\n");
    // The device holds the same state, with w cleared.
    const auto positions = cl.read<cl_float4>(solver.getPositionBuffer(), 2);
    // Exact comparison is right here, because the value is only copied and never computed with.
    EXPECT_EQ(positions[0].s[0], 0.1234567f);
    EXPECT_EQ(positions[0].s[3], 0.0f);
    EXPECT_EQ(positions[1].s[2], 1e6f);
    EXPECT_EQ(solver.maxSpeed(), 0.0f);
    EXPECT_FALSE(solver.hasNaN());
}

TEST_F(SolverBase, StaleCopiesAreReadBackOnceAndEachBufferByItself) {
    openSolver solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(), 2);
    const std::vector<cl_float4> moved = {makeFloat4(1, 1, 1), makeFloat4(2, 2, 2)};
    const std::vector<cl_float4> moving = {makeFloat4(3, 4, 0), makeFloat4(0, 0, 1)};
    cl.write(solver.getPositionBuffer(), moved);
    cl.write(solver.getVelocityBuffer(), moving);
    std::vector<cl_float4> out;
    solver.getPositions(out);  // copies still current: the device change is not seen
    EXPECT_EQ(out[0].s[0], 0.1234567f);

    // Both flags are cleared before either read. If reading the positions also marked the
    // velocities as current, getVelocities below would return the old zeros.
    solver.positionsCurrent = false;
    solver.velocitiesCurrent = false;
    solver.getPositions(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].s[1], 2.0f);
    solver.getVelocities(out);  // still read back although the positions were just read
    EXPECT_EQ(out[0].s[1], 4.0f);
    // The speeds are sqrt(3² + 4²) = 5 and 1.
    EXPECT_EQ(solver.maxSpeed(), 5.0f);

    cl.write(solver.getPositionBuffer(), moving);  // a second reader uses the cached copy
    // The device now holds the values of moving, but getPositions has marked its copy current, so
    // the text still shows those of moved.
    EXPECT_EQ(solver.positionsToString(1), "Time 1\n1 1 1\n2 2 2\n");
}

TEST_F(SolverBase, SpeedSkipsNaNWhileTheNaNTestReportsIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    openSolver solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(), 2);
    // The planted vector needs one entry per mass. Its NaN sits in w, which hasNaN does not look
    // at.
    solver.hostVelocities = {makeFloat4(0, 0, 0, nan), makeFloat4(2, 0, 0)};
    solver.writeVelocities();
    EXPECT_FALSE(solver.hasNaN());
    solver.hostVelocities = {makeFloat4(nan, 0, 0), makeFloat4(2, 0, 0)};
    solver.writeVelocities();
    EXPECT_TRUE(solver.hasNaN());
    // The first mass has no usable speed and is passed over, leaving the 2 of the second.
    EXPECT_EQ(solver.maxSpeed(), 2.0f);
    solver.hostVelocities = {makeFloat4(0, inf, 0), makeFloat4(2, 0, 0)};
    solver.writeVelocities();
    EXPECT_EQ(solver.maxSpeed(), inf);
}

TEST_F(SolverBase, BaseStepEvaluatesTheForcesOnly) {
    openSolver solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(), 2);
    tableForce push(cl, 2, 4, 1, {makeFloat4(3, 0, 4), makeFloat4(0, -1, 0)}, 0, {});
    // The sum takes the address of push, so push is declared first and outlives it.
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, 2, 4, cl.device, {&push});
    solver.attachForces(&total);
    solver.integrate();
    // With a single force in the sum, the total equals the table, which shows that integrate
    // evaluated it.
    EXPECT_EQ(total.toString(), "Total Force\n3 0 4\n0 -1 0\n");
    // Nothing moves, on the device or in the host copies.
    const auto positions = cl.read<cl_float4>(solver.getPositionBuffer(), 2);
    const auto velocities = cl.read<cl_float4>(solver.getVelocityBuffer(), 2);
    // Only x, y and z are compared: the first start position has 9 in w, where the device holds 0.
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(positions[i].s[c], start[i].s[c]) << "mass " << i;
            EXPECT_EQ(velocities[i].s[c], 0.0f) << "mass " << i;
        }
    EXPECT_EQ(solver.positionsToString(0), "Time 0\n0.123457 -1 2e-09\n0 3.5 1e+06\n");
    EXPECT_EQ(solver.velocitiesToString(), "Velocity\n0 0 0\n0 0 0\n");
}

using SolverBaseDeathTest = SolverBase;

TEST_F(SolverBaseDeathTest, StepWithoutForcesEndsWithStatusOne) {
    // The threadsafe style runs the test binary afresh for the child. A bare fork would copy only
    // the calling thread, without the worker threads an OpenCL runtime may own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            genericSolver solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(),
                                 2);
            solver.integrate();
        },
        testing::ExitedWithCode(1),
        "^ERROR: Attempting to integrate when forces unattached. in Generic Solver \\(Unknown\\)\n$");
}

// Zero masses ask for a buffer of zero bytes, which clCreateBuffer rejects. The constructor
// reports that and exits with status 1, so no solver without masses ever exists.
TEST_F(SolverBaseDeathTest, NoMassesIsRefusedByTheDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(genericSolver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f, start.data(), 0),
                testing::ExitedWithCode(1),
                "^ERROR: clCreateBuffer \\(clPosition\\) in Generic Solver \\(Invalid buffer size\\)\n$");
}

}  // namespace

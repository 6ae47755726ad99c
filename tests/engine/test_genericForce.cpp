// Force base: the zero force, the Jacobian width cap, host-copy caching, diagnostics and dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testForces.h"

namespace {

// Checks genericForce directly and through tableForce, which takes its forces and Jacobian width
// from the test. Results are compared as text, as numbers and as raw device buffers. Questions
// such as maxForce are answered from a host copy that is refreshed when its flag says it is stale,
// so a test that writes to the device buffer itself must clear the flag before the change shows.
class ForceBase : public clTestFixture {};

TEST_F(ForceBase, PlainForceIsZeroWithOneSlot) {
    genericForce zero(clTestContext::openCLDirectory(), cl.context, cl.queue, 3, 4);
    EXPECT_EQ(zero.getForceSlots(), 1u);
    EXPECT_EQ(zero.getJacobianEntries(), 0u);
    zero.calculateForceAndJacobian();
    EXPECT_EQ(zero.maxForce(), 0.0f);
    EXPECT_FALSE(zero.hasNaN());
    // With one slot the title carries no number, and w is not printed; the buffer read below
    // covers w as well.
    EXPECT_EQ(zero.toString(), "Force Generic\n0 0 0\n0 0 0\n0 0 0\n");
    const auto device = cl.read<cl_float4>(zero.getForceBuffer(), 3);
    for (const cl_float4& f : device)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(f.s[c], 0.0f);
}

// A width is kept only if it exceeds neither the cap nor the number of masses: 4 fits 10 masses
// with cap 4, but not 3 masses with the same cap. A cap of 0 refuses even width 1. A refused width
// is reported on stderr and the entry count becomes 0.
TEST_F(ForceBase, WidthAboveTheCapIsTreatedExplicitly) {
    const struct {
        cl_ulong n, cap, width;
        bool implicit;
    } cases[] = {
        {10, 4, 4, true}, {10, 4, 5, false}, {3, 4, 3, true}, {3, 4, 4, false}, {10, 0, 1, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        tableForce force(cl, c.n, c.cap, 1, {}, c.width, {}, "Force Wide");
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE("n " + std::to_string(c.n) + ", width " + std::to_string(c.width));
        EXPECT_EQ(force.getJacobianEntries(), c.implicit ? c.width : 0u);
        EXPECT_EQ(err, c.implicit ? "" : "Force Wide will be treated explicitly\n");
        if (c.implicit) {
            const jacobianBuffers j = force.getJacobianBuffers();
            // The table holds n * width indices, 40 for n 10 and width 4. Entries 0 and n - 1 must
            // name masses 0 and n - 1.
            const auto index = cl.read<cl_ulong>(j.interactionParticleIndex, c.n * c.width);
            EXPECT_EQ(index[0], 0u);
            EXPECT_EQ(index[c.n - 1], c.n - 1);
        }
    }
}

TEST_F(ForceBase, SeveralSlotsPrintNumberedBlocksAndMaxForceTakesSingleEntries) {
    // Mass 1 holds (3, 0, 0) and (-3, 0, 0): its net force is zero, its largest entry 3.
    const std::vector<cl_float4> forces = {makeFloat4(1, 2, 2), makeFloat4(0, 0, 0.5f), makeFloat4(3, 0, 0),
                                           makeFloat4(-3, 0, 0)};
    // The slots of one mass lie side by side, so entry = mass * 2 + slot: entries 0 and 2 print as
    // Pair0, entries 1 and 3 as Pair1.
    tableForce force(cl, 2, 4, 2, forces, 0, {}, "Force Pair");
    EXPECT_EQ(force.maxForce(), 3.0f);
    EXPECT_EQ(force.toString(), "Force Pair0\n1 2 2\n3 0 0\n\nForce Pair1\n0 0 0.5\n-3 0 0\n");
}

TEST_F(ForceBase, NaNAndInfinityInDiagnostics) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    {
        // A NaN in w counts for neither question; the largest force comes from the second mass.
        tableForce wNaN(cl, 2, 4, 1, {makeFloat4(1, 0, 0, nan), makeFloat4(0, 2, 0)}, 0, {});
        EXPECT_FALSE(wNaN.hasNaN());
        EXPECT_EQ(wNaN.maxForce(), 2.0f);
    }
    {
        // A NaN in z is reported by hasNaN, while maxForce passes over it and returns the 1 of the
        // other mass.
        tableForce zNaN(cl, 2, 4, 1, {makeFloat4(1, 0, 0), makeFloat4(0, 0, nan)}, 0, {});
        EXPECT_TRUE(zNaN.hasNaN());
        EXPECT_EQ(zNaN.maxForce(), 1.0f);
    }
    {
        // Infinity is no NaN, and the maximum is a magnitude, so -inf comes back as +inf.
        tableForce infinite(cl, 2, 4, 1, {makeFloat4(1, 0, 0), makeFloat4(-inf, 0, 0)}, 0, {});
        EXPECT_FALSE(infinite.hasNaN());
        EXPECT_EQ(infinite.maxForce(), inf);
    }
}

TEST_F(ForceBase, HostCopyIsReadBackOnlyWhenStale) {
    tableForce force(cl, 2, 4, 1, {makeFloat4(1, 0, 0), makeFloat4(0, 1, 0)}, 0, {});
    // Changed behind the object's back: a current copy does not see it, a stale one does.
    cl.write(force.getForceBuffer(), std::vector<cl_float4>{makeFloat4(5, 0, 0), makeFloat4(0, 0, 0)});
    EXPECT_EQ(force.maxForce(), 1.0f);
    force.hostForcesCurrent = false;
    // This read also marks the copy current again, which is why the 7 written next goes unseen and
    // the answer stays 5.
    EXPECT_EQ(force.maxForce(), 5.0f);
    cl.write(force.getForceBuffer(), std::vector<cl_float4>{makeFloat4(7, 0, 0), makeFloat4(0, 0, 0)});
    EXPECT_EQ(force.maxForce(), 5.0f);
}

TEST_F(ForceBase, SaveForcesReplacesAppendsAndReportsUnopenableFiles) {
    tableForce force(cl, 1, 4, 1, {makeFloat4(0.1234567f, -2, 1e-7f)}, 0, {}, "Force One");
    // Numbers carry six significant digits: 0.1234567 becomes 0.123457.
    const std::string dump = "Force One\n0.123457 -2 1e-07\n";
    const std::string path = testutil::tempDir() + "/forces.txt";
    testutil::writeFile(path, "old content\n");
    EXPECT_TRUE(force.saveForces(path, false));
    EXPECT_EQ(testutil::readFile(path), dump);
    // The second argument chooses appending, so the file now holds the dump twice; false above
    // replaced the old content.
    EXPECT_TRUE(force.saveForces(path, true));
    EXPECT_EQ(testutil::readFile(path), dump + dump);

    const std::string missing = testutil::tempDir() + "/no/such/dir/forces.txt";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(force.saveForces(missing, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Unable to open " + missing + ".\nNo such file or directory\n");
}

}  // namespace

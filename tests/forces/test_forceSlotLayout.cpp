// Guards the per-mass slot, width and table layouts of the spring and hinge forces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forceHingesCL.h"
#include "forceSpringsCL.h"
#include "forceTestModel.h"

using forceTest::massModel;

namespace {

struct layoutCase {
    const char* what;
    std::size_t n;
    std::vector<std::vector<std::size_t>> springs;  // in the order added (list order reversed)
    std::vector<std::vector<std::size_t>> hinges;
    cl_ulong maxJacobian;
    cl_ulong springSlots;
    cl_ulong springWidth;              // after the cap; 0 = explicit
    std::vector<cl_ulong> springUsed;  // numInteractions per mass, when implicit
    cl_ulong hingeSlots;
    bool explicitMessage;
};

const layoutCase layoutCases[] = {
    {"straight chain of five",
     5,
     {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
     {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}},
     4,
     2,
     3,
     {2, 3, 3, 3, 2},
     3,
     false},
    {"two masses, one spring: cap min(4, 2)", 2, {{0, 1}}, {}, 4, 1, 2, {2, 2}, 1, false},
    {"a mass with four springs is explicit", 5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {}, 4, 4, 0, {}, 1, true},
    {"a free mass keeps count 1", 4, {{0, 1}, {1, 2}}, {{0, 1, 2}}, 4, 2, 3, {2, 3, 2, 1}, 1, false},
    {"nothing at all", 3, {}, {}, 4, 1, 0, {}, 1, false},
    {"a hinge naming one mass twice counts twice", 3, {}, {{0, 1, 0}}, 4, 1, 0, {}, 2, false},
};

class slotLayout : public clTestFixture {};

TEST_F(slotLayout, SlotsWidthsAndTablesFollowTheLists) {
    for (const layoutCase& c : layoutCases) {
        SCOPED_TRACE(c.what);
        massModel model(c.n);
        for (const auto& s : c.springs)
            model.spring(s[0], s[1], 1.0, 2.0);
        for (const auto& h : c.hinges)
            model.hinge(h[0], h[1], h[2], 3.0);
        std::vector<cl_float4> x(c.n, makeFloat4(0, 0, 0));
        for (std::size_t i = 0; i < c.n; ++i)
            x[i] = makeFloat4(static_cast<float>(i), 0.1f * i * i, 0);
        clServices::buffer position = cl.buffer(x);
        clServices::buffer velocity = cl.buffer(std::vector<cl_float4>(c.n, makeFloat4(0, 0, 0)));

        testing::internal::CaptureStderr();
        forceSpringsCL springs(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, c.maxJacobian,
                               cl.device, position, velocity, model.springs, 0.5f);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, c.explicitMessage ? "Force Spring will be treated explicitly\n" : "");
        EXPECT_EQ(springs.getForceSlots(), c.springSlots);
        EXPECT_EQ(springs.getJacobianEntries(), c.springWidth);
        // Implicit or explicit, the evaluation with Jacobian still gives the forces.
        springs.calculateForceAndJacobian();
        EXPECT_EQ(springs.maxForce() > 0, !c.springs.empty());

        forceHingesCL hinges(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, c.maxJacobian,
                             cl.device, position, model.hinges);
        EXPECT_EQ(hinges.getForceSlots(), c.hingeSlots);
        EXPECT_EQ(hinges.getJacobianEntries(), 0u);

        if (c.springWidth > 0) {
            forceTest::jacobianTables t = forceTest::readJacobian(cl, springs, c.n);
            EXPECT_EQ(t.count, c.springUsed);
            // Self index in slot 0; each spring's partner in slot (its slot + 1) at both ends;
            // velocity blocks +d I to the partner, minus their sum on the mass itself.
            std::vector<cl_ulong> counts;
            auto records = forceSpringsCL::buildRecords(model.springs, c.n, 0.5f, counts);
            for (std::size_t m = 0; m < c.n; ++m)
                EXPECT_EQ(t.partner(m, 0), m);
            for (const clSpringRecord& r : records) {
                EXPECT_EQ(t.partner(r.massA, r.slotA + 1), r.massB);
                EXPECT_EQ(t.partner(r.massB, r.slotB + 1), r.massA);
                const forceReference::Mat3 v = t.velBlock(r.massA, r.slotA + 1);
                EXPECT_FLOAT_EQ(v[0][0], 1.0f);  // d = 2 N/m * 0.5 s
                EXPECT_FLOAT_EQ(v[1][1], 1.0f);
                EXPECT_FLOAT_EQ(v[2][2], 1.0f);
                EXPECT_EQ(v[0][1], 0.0);
            }
            for (std::size_t m = 0; m < c.n; ++m) {
                const forceReference::Mat3 self = t.velBlock(m, 0);
                EXPECT_FLOAT_EQ(self[0][0], -static_cast<float>(c.springUsed[m] - 1));
                EXPECT_FLOAT_EQ(self[2][2], -static_cast<float>(c.springUsed[m] - 1));
                EXPECT_EQ(self[0][2], 0.0);
                for (std::size_t s = 0; s < t.W; ++s)
                    EXPECT_EQ(t.vel[0][s * c.n + m].s[3], 0.0f);
            }
        }
    }
}

TEST(slotRecords, SlotsAreDealtInListOrderNewestFirst) {
    massModel model(4);
    model.spring(0, 1, 1.0, 1.0);  // added first: last in the list
    model.spring(1, 2, 1.0, 1.0);
    model.spring(2, 1, 1.0, 1.0);  // added last: head of the list, so slot 0 at masses 2 and 1
    std::vector<cl_ulong> counts;
    auto s = forceSpringsCL::buildRecords(model.springs, 4, 0.25f, counts);
    ASSERT_EQ(s.size(), 3u);
    const cl_ulong expected[3][4] = {{2, 1, 0, 0}, {1, 2, 1, 1}, {0, 1, 0, 2}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s[k].massA, expected[k][0]);
        EXPECT_EQ(s[k].massB, expected[k][1]);
        EXPECT_EQ(s[k].slotA, expected[k][2]);
        EXPECT_EQ(s[k].slotB, expected[k][3]);
        EXPECT_FLOAT_EQ(s[k].dampingCoefficient, 0.25f);
        EXPECT_EQ(s[k].padding, 0u);
    }
    EXPECT_EQ(counts, (std::vector<cl_ulong>{1, 3, 2, 0}));

    model.hinge(0, 1, 2, 1.0);
    model.hinge(1, 2, 3, 1.0);  // head: slot 0 at 1, 2 and 3
    auto h = forceHingesCL::buildRecords(model.hinges, 4, counts);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].massA, 1u);
    EXPECT_EQ(h[0].slotA, 0u);
    EXPECT_EQ(h[0].slotB, 0u);
    EXPECT_EQ(h[0].slotC, 0u);
    EXPECT_EQ(h[1].massA, 0u);
    EXPECT_EQ(h[1].slotA, 0u);
    EXPECT_EQ(h[1].slotB, 1u);
    EXPECT_EQ(h[1].slotC, 1u);
    EXPECT_EQ(counts, (std::vector<cl_ulong>{1, 2, 2, 1}));
}

// Each spring end and hinge end writes the entry (mass, slot) it owns.
TEST_F(slotLayout, EachEndWritesItsOwnSlot) {
    massModel model(3);
    model.spring(0, 1, 1.0, 1.0);
    model.spring(1, 2, 0.5, 3.0);  // head: slot 0 at 1 and 2
    const std::vector<forceReference::Vec3> xs = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}};
    clServices::buffer position = cl.buffer(forceTest::toFloat4(xs));
    clServices::buffer velocity = cl.buffer(std::vector<cl_float4>(3, makeFloat4(0, 0, 0)));
    forceSpringsCL springs(clTestContext::openCLDirectory(), cl.context, cl.queue, 3, 4, cl.device, position,
                           velocity, model.springs, 0.0f);
    springs.calculateForce();
    cl.finish();
    auto raw = cl.read<cl_float4>(springs.getForceBuffer(), 3 * 2);
    // Spring 1-2 (slot 0 at mass 1): stretched by 0.5 along +y from 1 to 2, force 1.5 on 1.
    EXPECT_FLOAT_EQ(raw[1 * 2 + 0].s[1], 1.5f);
    EXPECT_FLOAT_EQ(raw[2 * 2 + 0].s[1], -1.5f);
    // Spring 0-1 (slot 0 at 0, slot 1 at 1): stretched by 1 along +x, force 1 on 0.
    EXPECT_FLOAT_EQ(raw[0 * 2 + 0].s[0], 1.0f);
    EXPECT_FLOAT_EQ(raw[1 * 2 + 1].s[0], -1.0f);
    // Slots no spring owns stay zero.
    EXPECT_EQ(raw[0 * 2 + 1].s[0], 0.0f);
    EXPECT_EQ(raw[2 * 2 + 1].s[1], 0.0f);
}

}  // namespace

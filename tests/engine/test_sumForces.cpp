// Force summation: summed forces over slots and components, merged Jacobian rows and index table.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "sumForces.h"
#include "testForces.h"

namespace {

using block3 = std::array<std::array<double, 3>, 3>;

// Checks that a force made of several components adds their force slots per mass and merges their
// Jacobian blocks into one row per mass. Each test fills table-driven components with known
// values, evaluates the total, reads its buffers back and compares them with sums formed on the
// host. Force tables run mass by mass (i * slots + k), merged Jacobian tables slot by slot (s * n
// + i), so the two index formulas must not be swapped. The inputs are small binary fractions,
// which is why the comparisons can be exact.
testBlock makeBlock(cl_ulong mass, cl_ulong partner, const block3& jx, const block3& jv) {
    testBlock b{mass, partner, {}, {}};
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
            b.jx[a][c] = float(jx[a][c]);
            b.jv[a][c] = float(jv[a][c]);
        }
    return b;
}

// Entry [a][c] is the seed plus a quarter of its row-major position, so pattern(1)[1][2] is 1 +
// 0.25 * 5 = 2.25. All nine entries differ, so a swapped row or column or a missed transpose shows
// up.
block3 pattern(double seed) {
    block3 m{};
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            m[a][c] = seed + 0.25 * (3 * a + c);
    return m;
}

// Copies the upper triangle onto the lower: symmetric(-3) has -2.75 at both [0][1] and [1][0].
// Self blocks need this where a block is compared with the transpose of its mirror, since a self
// block is its own mirror.
block3 symmetric(double seed) {
    block3 m = pattern(seed);
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < a; ++c)
            m[a][c] = m[c][a];
    return m;
}

block3 transposed(const block3& m) {
    block3 t{};
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            t[a][c] = m[c][a];
    return t;
}

// The total's merged tables, read back: per mass, the used slots and all W slots.
struct mergedTables {
    cl_ulong n, W;
    std::vector<cl_float4> px, py, pz, vx, vy, vz;
    std::vector<cl_ulong> index, count;

    // Copies the buffers into host vectors, so a snapshot keeps its values when the total is
    // evaluated again, and each evaluation needs a new one.
    mergedTables(const clTestContext& cl, const genericForce& total, cl_ulong n)
        : n(n), W(total.getJacobianEntries()) {
        const jacobianBuffers j = total.getJacobianBuffers();
        px = cl.read<cl_float4>(j.j_PosX, n * W);
        py = cl.read<cl_float4>(j.j_PosY, n * W);
        pz = cl.read<cl_float4>(j.j_PosZ, n * W);
        vx = cl.read<cl_float4>(j.j_VelX, n * W);
        vy = cl.read<cl_float4>(j.j_VelY, n * W);
        vz = cl.read<cl_float4>(j.j_VelZ, n * W);
        index = cl.read<cl_ulong>(j.interactionParticleIndex, n * W);
        count = cl.read<cl_ulong>(j.numInteractions, n);
    }
    // Sum of the blocks of mass i for partner p over all W slots: 18 numbers (jx then jv).
    std::array<double, 18> blocks(cl_ulong i, cl_ulong p) const {
        std::array<double, 18> sum{};
        const std::vector<cl_float4>* tables[6] = {&px, &py, &pz, &vx, &vy, &vz};
        // Covers all W slots, not just the counted ones: unused slots name the mass itself, so a
        // value left behind there would show up in the self block.
        for (cl_ulong s = 0; s < W; ++s) {
            // Slot s of all masses lies together: with n = 5, slot 2 of mass 3 is element 2 * 5 +
            // 3 = 13.
            if (index[s * n + i] != p) continue;
            // Table vy with c = 2 (t = 4) lands in sum[14], the same place expectedBlocks gives
            // jv[1][2], so the two arrays compare entry by entry.
            for (int t = 0; t < 6; ++t)
                for (int c = 0; c < 3; ++c)
                    sum[3 * t + c] += (*tables[t])[s * n + i].s[c];
        }
        return sum;
    }
};

// Expected sum of all components' blocks of mass i for partner p.
std::array<double, 18> expectedBlocks(const std::vector<std::vector<testBlock>>& components, cl_ulong i,
                                      cl_ulong p) {
    std::array<double, 18> sum{};
    for (const auto& blocks : components)
        for (const testBlock& b : blocks) {
            if (b.mass != i || b.partner != p) continue;
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c) {
                    sum[3 * a + c] += b.jx[a][c];
                    sum[9 + 3 * a + c] += b.jv[a][c];
                }
        }
    return sum;
}

class Summation : public clTestFixture {};

TEST_F(Summation, WithoutComponentsTheTotalStaysZero) {
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, 3, 4, cl.device, {});
    EXPECT_EQ(total.getJacobianEntries(), 0u);
    total.calculateForceAndJacobian();
    EXPECT_EQ(total.toString(), "Total Force\n0 0 0\n0 0 0\n0 0 0\n");
}

TEST_F(Summation, AddsAllSlotsOfAllComponentsAndMergesOnlyImplicitOnes) {
    const cl_ulong n = 4;
    // Force values exact in single precision, so the sum is exact in any order.
    auto forces = [n](cl_ulong slots, float scale) {
        std::vector<cl_float4> f(n * slots);
        // x grows with the element number and y cycles through three values, so a skipped or
        // misplaced slot changes the sum. The fourth value, 7, is not compared.
        for (cl_ulong e = 0; e < f.size(); ++e)
            f[e] = makeFloat4(scale * float(e + 1), -scale * float(e % 3), 0.5f * scale, 7);
        return f;
    };
    // Force slots, Jacobian width and force scale of each component.
    const struct {
        cl_ulong slots, width;
        float scale;
    } componentShapes[] = {{1, 1, 1}, {2, 3, 2}, {8, 0, 0.25f}, {1, 4, 4}, {3, 0, -1}};
    // Declared before the total, so the components are destroyed after it; the total is handed
    // only raw pointers to them.
    std::vector<std::unique_ptr<tableForce>> owned;
    std::vector<genericForce*> components;
    for (const auto& s : componentShapes) {
        owned.emplace_back(new tableForce(cl, n, 4, s.slots, forces(s.slots, s.scale), s.width, {}));
        components.push_back(owned.back().get());
    }
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, components);
    // The expected width is the largest of 1, 3, 0, 4 and 0, not their sum 8, and the numbers of
    // force slots play no part in it.
    EXPECT_EQ(total.getJacobianEntries(), 4u);
    EXPECT_EQ(total.getForceSlots(), 1u);

    for (int pass = 0; pass < 2; ++pass) {  // a second evaluation starts from zero again
        // Both ways of evaluating must give the same forces. If the second added onto the first,
        // mass 1 would show x = 68 instead of 34.
        if (pass == 0)
            total.calculateForce();
        else
            total.calculateForceAndJacobian();
        const auto sum = cl.read<cl_float4>(total.getForceBuffer(), n);
        for (cl_ulong i = 0; i < n; ++i) {
            double expected[3] = {0, 0, 0};
            for (const auto& s : componentShapes) {
                const auto f = forces(s.slots, s.scale);
                // For mass 1 the x parts of the five components are 2, 6 + 8 = 14, 25, 8 and -15,
                // which makes 34.
                for (cl_ulong k = 0; k < s.slots; ++k)
                    for (int c = 0; c < 3; ++c)
                        expected[c] += f[i * s.slots + k].s[c];
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(sum[i].s[c], expected[c]) << "pass " << pass << " mass " << i;
        }
    }
}

TEST_F(Summation, MaxForceMeasuresTheSummedForcePerMass) {
    // The slots of mass 0 cancel and those of mass 1 add up to 2. The component reports its
    // largest single slot, 3, while the total reports the largest sum, 2.
    tableForce pair(cl, 2, 4, 2,
                    {makeFloat4(3, 0, 0), makeFloat4(-3, 0, 0), makeFloat4(0, 1, 0), makeFloat4(0, 1, 0)}, 0,
                    {});
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, 2, 4, cl.device, {&pair});
    total.calculateForce();
    EXPECT_EQ(pair.maxForce(), 3.0f);
    EXPECT_EQ(total.maxForce(), 2.0f);
}

TEST_F(Summation, MergedRowsHoldTheSumOfEveryComponentsBlocksPerPartner) {
    const cl_ulong n = 5;
    // Drag-like diagonal (width 1), chain-like neighbours (width 3) and extra pairs (width 4): at
    // most four partners per mass, so nothing is dropped with W = 4.
    std::vector<testBlock> drag, chain, pair;
    for (cl_ulong i = 0; i < n; ++i) {
        drag.push_back(makeBlock(i, i, block3{}, pattern(-1.0 - i)));
        chain.push_back(makeBlock(i, i, pattern(-2.0), pattern(0.5)));
        if (i + 1 < n) {
            const block3 c = pattern(1.0 + i);
            chain.push_back(makeBlock(i, i + 1, c, block3{}));
            chain.push_back(makeBlock(i + 1, i, transposed(c), block3{}));
        }
    }
    // Gives mass 3 its fourth partner: its row is now full with 3, 2, 4 and 0. The other masses
    // name three partners or fewer, themselves included.
    pair.push_back(makeBlock(0, 3, pattern(4), pattern(-4)));
    pair.push_back(makeBlock(3, 0, transposed(pattern(4)), transposed(pattern(-4))));
    pair.push_back(makeBlock(0, 0, pattern(1), block3{}));
    pair.push_back(makeBlock(1, 2, pattern(2), block3{}));  // a partner the chain names too
    pair.push_back(makeBlock(2, 1, transposed(pattern(2)), block3{}));
    const std::vector<std::vector<testBlock>> blocks = {drag, chain, pair};

    tableForce fDrag(cl, n, 4, 1, {}, 1, drag);
    tableForce fChain(cl, n, 4, 1, {}, 3, chain);
    tableForce fPair(cl, n, 4, 1, {}, 4, pair);
    // Has no Jacobian and stands second in the total's list, so merging must pass over it without
    // losing the components behind it.
    tableForce fExplicit(cl, n, 4, 1, {}, 0, {});
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device,
                    {&fDrag, &fExplicit, &fChain, &fPair});
    ASSERT_EQ(total.getJacobianEntries(), 4u);

    for (int pass = 0; pass < 2; ++pass) {
        total.calculateForceAndJacobian();
        const mergedTables t(cl, total, n);
        for (cl_ulong i = 0; i < n; ++i) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", mass " + std::to_string(i));
            EXPECT_EQ(t.index[i], i) << "slot 0 is the mass itself";
            // The map counts a partner once however often it is named: mass 1 finds 2 in both
            // chain and pair, yet its count must be 3.
            std::map<cl_ulong, int> named;
            for (const auto& b : blocks)
                for (const testBlock& e : b)
                    if (e.mass == i) named[e.partner] = 1;
            EXPECT_EQ(t.count[i], named.size());
            for (cl_ulong s = 0; s < t.W; ++s) {
                const cl_ulong p = t.index[s * n + i];
                ASSERT_LT(p, n);
                if (s >= t.count[i]) {
                    EXPECT_EQ(p, i) << "unused slot " << s;
                    EXPECT_EQ(t.px[s * n + i].s[0], 0.0f);
                    EXPECT_EQ(t.vz[s * n + i].s[2], 0.0f);
                }
            }
            // Partners that were not named are visited too; their expected block is zero, so a
            // block filed under the wrong mass is noticed there as well.
            for (cl_ulong p = 0; p < n; ++p) {
                const auto got = t.blocks(i, p);
                const auto want = expectedBlocks(blocks, i, p);
                for (int k = 0; k < 18; ++k)
                    EXPECT_EQ(got[k], want[k]) << "partner " << p << " entry " << k;
            }
        }
    }
    // A force-only evaluation leaves the merged tables as they were.
    const mergedTables before(cl, total, n);
    total.calculateForce();
    const mergedTables after(cl, total, n);
    EXPECT_EQ(before.index, after.index);
    EXPECT_EQ(before.count, after.count);
    for (cl_ulong e = 0; e < n * 4; ++e)
        EXPECT_EQ(before.py[e].s[1], after.py[e].s[1]);
}

TEST_F(Summation, OverfullRowsKeepEachPairInBothRowsOrInNeither) {
    const cl_ulong n = 8;
    // Springs along the chain give every mass itself and two neighbours (three of W = 4 slots);
    // mass 3 also collides with 0, 5 and 6, of which only the first still fits into its row,
    // while rows 0, 5 and 6 have room for mass 3.
    std::vector<testBlock> springs, collisions;
    for (cl_ulong i = 0; i < n; ++i) {
        springs.push_back(makeBlock(i, i, symmetric(-3), symmetric(-1)));
        if (i + 1 < n) {
            springs.push_back(makeBlock(i, i + 1, pattern(1), block3{}));
            springs.push_back(makeBlock(i + 1, i, transposed(pattern(1)), block3{}));
        }
    }
    for (cl_ulong p : {0, 5, 6}) {
        const block3 c = pattern(10.0 + p), d = pattern(-20.0 - p);
        // Self parts are expected in full even where the pair is dropped: jx[0][0] of mass 3 must
        // come to -3 + 3 * -2 = -9, though only one of its three collisions keeps its pair blocks.
        collisions.push_back(makeBlock(3, 3, symmetric(-2), block3{}));
        collisions.push_back(makeBlock(p, p, symmetric(-2), block3{}));
        collisions.push_back(makeBlock(3, p, c, d));
        collisions.push_back(makeBlock(p, 3, transposed(c), transposed(d)));
    }
    const std::vector<std::vector<testBlock>> blocks = {springs, collisions};
    tableForce fSprings(cl, n, 4, 1, {}, 3, springs);
    tableForce fCollisions(cl, n, 4, 1, {}, 4, collisions);
    sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device,
                    {&fSprings, &fCollisions});
    ASSERT_EQ(total.getJacobianEntries(), 4u);
    total.calculateForceAndJacobian();
    const mergedTables t(cl, total, n);

    for (cl_ulong i = 0; i < n; ++i) {
        EXPECT_LE(t.count[i], 4u);
        EXPECT_EQ(t.index[i], i);
        for (cl_ulong p = 0; p < n; ++p) {
            SCOPED_TRACE("mass " + std::to_string(i) + ", partner " + std::to_string(p));
            const auto ip = t.blocks(i, p), pi = t.blocks(p, i);
            // Entry [a][c] of one row must equal [c][a] of the mirror row, for jx (table 0) and jv
            // (table 1). Dropping a pair from one row alone would leave zeros on one side and a
            // block on the other.
            for (int table = 0; table < 2; ++table)
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(ip[9 * table + 3 * a + c], pi[9 * table + 3 * c + a]);
            // Row 3 fills up with 3, 2, 4 and 0, so 5 and 6 find no slot. Rows 5 and 6 must then
            // give up mass 3 too, although each has one slot left.
            const bool dropped = (i == 3 && (p == 5 || p == 6)) || (p == 3 && (i == 5 || i == 6));
            const auto want = expectedBlocks(blocks, i, p);
            for (int k = 0; k < 18; ++k)
                EXPECT_EQ(ip[k], dropped ? 0.0 : want[k]) << "entry " << k;
        }
    }
}

}  // namespace

// Guards the three collision schemes: the same forces (and scheme 2 the same Jacobian as scheme 0)
// as a double-precision all-pairs computation, on configurations that stress the grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clTestContext.h"
#include "forceCollisionsBruteSphere.h"
#include "forceCollisionsUniformSphere.h"
#include "forceCollisionsUniformSphere2.h"
#include "forceReference.h"

namespace {

using forceReference::Vec3;

// The stiffness handed to each collision force built here and to the reference. A pair contributes
// at most kC times its radius sum, so two spheres of radius R push with no more than 2 * 5e-9 =
// 1e-8 N.
const float kC = 2.0f;    // N/m
const float R = 2.5e-9f;  // a typical bead radius, m
// Unit roundoff of float, 2^-24 or about 6e-8: rounding a result to the nearest float shifts it by
// at most this fraction. The tolerances below are small multiples of it, so they follow float
// precision instead of being tuned by hand.
const double eps = std::ldexp(1.0, -24);
const cl_ulong W = 4;  // the simulator's Jacobian cap

// A test configuration: x[i] and r[i] describe sphere i. The two vectors must stay equally long,
// since size() looks at r alone; add() grows both, and tests that move spheres overwrite entries
// of x in place.
struct model {
    std::string what;
    std::vector<cl_float4> x;
    std::vector<float> r;
    // Narrows to float at the moment of storing. The reference later reads these floats back, so
    // device and reference start from the same rounded positions and the rounding here does not
    // count as a force error.
    void add(double px, double py, double pz, double radius) {
        x.push_back(makeFloat4(float(px), float(py), float(pz)));
        r.push_back(float(radius));
    }
    size_t size() const { return r.size(); }
};

// n spheres uniformly in a cube of edge side at the given corner; radii in [rMin, rMax].
model randomBox(std::string what, size_t n, double side, double rMin, double rMax, Vec3 corner,
                uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    model m{std::move(what), {}, {}};
    // With rMin == rMax the radii are all equal, but a random number is still drawn for each, so
    // four draws are used per sphere either way.
    for (size_t i = 0; i < n; ++i)
        m.add(corner.x + side * u(rng), corner.y + side * u(rng), corner.z + side * u(rng),
              rMin + (rMax - rMin) * u(rng));
    return m;
}

// Pairs of spheres of radius R straddling cell faces, edges and corners of both grids (their
// cell edges, 5R and 2.5R, share the planes at multiples of 5R), and pairs in the diagonal
// position where only a bounding factor of at least sqrt(2) finds them.
model boundaries(Vec3 origin) {
    model m{"faces, edges, corners", {}, {}};
    // The coarser cell edge. A group sits on a cell corner only if the origin is a multiple of e
    // in every coordinate, as both origins used below are: zero, and 5000 e with either sign.
    const double e = 5 * R;
    int k = 0;
    // Places a point relative to the corner of group k. Corners are 4e = 20R apart in rows of
    // five, for example group 7 at (40R, 20R, 0), so spheres of different groups never touch.
    auto at = [&](double dx, double dy, double dz) {
        // Each group at its own cell corner, well apart from the others.
        double cx = origin.x + e * 4 * (k % 5), cy = origin.y + e * 4 * (k / 5), cz = origin.z;
        m.add(cx + dx, cy + dy, cz + dz, R);
    };
    // Offsets chosen so that every pair overlaps at a contact distance of 2R: faces at 1.6R, edges
    // at about 1.70R, corners at about 1.73R. The diagonal pairs differ by t + s = 1.4R on two
    // axes, a distance of 1.98R, so they touch only just.
    const double a = 0.8 * R, b = 0.6 * R, c = 0.5 * R, t = 1.35 * R, s = 0.05 * R;
    auto group = [&](std::initializer_list<Vec3> points) {
        for (const Vec3& p : points)
            at(p.x, p.y, p.z);
        // Advances only after the whole group is placed, because at() reads k by reference and all
        // points of a group must share one corner.
        ++k;
    };
    group({{-a, 0.1 * R, 0.2 * R}, {a, 0.1 * R, 0.2 * R}});  // face x
    group({{0.3 * R, -a, 0.1 * R}, {0.3 * R, a, 0.1 * R}});  // face y
    group({{0.2 * R, 0.1 * R, -a}, {0.2 * R, 0.1 * R, a}});  // face z
    group({{-0.3 * R, 0, 0}, {0.3 * R, 0, 0}});              // both reach both homes
    group({{-b, -b, 0.1 * R}, {b, b, 0.1 * R}});             // edge xy
    group({{-b, b, -0.2 * R}, {b, -b, -0.2 * R}});           // edge xy, other diagonal
    group({{0.1 * R, -b, -b}, {0.1 * R, b, b}});             // edge yz
    group({{-c, -c, -c}, {c, c, c}});                        // corner
    group({{-c, c, -c}, {c, -c, c}});                        // corner, other diagonal
    group({{-t, -s, 0.3 * R}, {s, t, 0.3 * R}});             // diagonal, x then y
    group({{0.2 * R, -t, -s}, {0.2 * R, s, t}});             // diagonal, y then z
    // All 28 pairs of these eight touch, as even the long diagonal is only 1.73R. With the eleven
    // pairs above, the model holds 39 contacts, which the minimum of 38 in the test relies on.
    group({{-c, -c, -c},
           {c, -c, -c},
           {-c, c, -c},
           {c, c, -c},  // eight around a corner
           {-c, -c, c},
           {c, -c, c},
           {-c, c, c},
           {c, c, c}});
    return m;
}

// A chain whose neighbours are guaranteed to touch, giving at least n - 1 contacts; distant parts
// of the walk may overlap as well and add more.
model randomWalkChain(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    model m{"random-walk chain", {}, {}};
    Vec3 p{-3e-8, 1e-8, -2e-8};
    for (size_t i = 0; i < n; ++i) {
        m.add(p.x, p.y, p.z, R);
        // Three independent normal values point in a uniformly random direction. Scaling the
        // vector to 1.7R fixes the centre distance of neighbours, below the 2R at which they would
        // lose contact.
        Vec3 d{g(rng), g(rng), g(rng)};
        p = p + (1.7 * R / forceReference::norm(d)) * d;
    }
    return m;
}

// Spheres with identical centres, where the direction of a pair force is undefined and a careless
// division gives NaN. Sphere 3 lies 1.2R from the first three, within their radius sums of 2R, 2R
// and 1.5R, and so provides three contacts at a nonzero distance.
model coincident() {
    model m{"coincident spheres", {}, {}};
    m.add(1e-8, 1e-8, 1e-8, R);
    m.add(1e-8, 1e-8, 1e-8, R);
    m.add(1e-8, 1e-8, 1e-8, 0.5 * R);
    m.add(1e-8 + 1.2 * R, 1e-8, 1e-8, R);
    m.add(-5e-8, 0, 0, R);
    m.add(-5e-8, 0, 0, R);
    return m;
}

// Widens the stored floats to double without further rounding. The model must hold at least one
// sphere, since the address of the first element is taken.
std::vector<Vec3> positions(const model& m) {
    return forceReference::fromXYZW(&m.x[0].s[0], m.size());
}

// Per-mass reference forces and the tolerance per mass: each pair's force, at most
// kC (r_i + r_j), carries a few float roundings of that size, and summing P terms adds one
// rounding of the running sum per term.
struct expected {
    // Both vectors are indexed by mass, in the order of the model.
    std::vector<Vec3> force;
    std::vector<double> tolerance;
};

// Computes the forces in double over all pairs and derives each tolerance from the contacts of
// that mass. With two partners of radius R the scale is 2 * 1e-8 N, and the tolerance 8 * 2^-24 *
// 2e-8 * 3, about 2.9e-14 N. A mass without contacts gets a tolerance of zero.
expected reference(const model& m) {
    std::vector<Vec3> x = positions(m);
    std::vector<double> r(m.r.begin(), m.r.end());
    expected e{forceReference::collisionForces(x, r, kC), std::vector<double>(m.size())};
    for (size_t i = 0; i < m.size(); ++i) {
        double scale = 0;
        size_t partners = 0;
        // Visits ordered pairs, so a contact is counted once for each of its two masses; both need
        // it in their own tolerance.
        for (size_t j = 0; j < m.size(); ++j)
            if (j != i && forceReference::collisionOverlap(x[i], x[j], r[i], r[j]) > 0) {
                scale += kC * (r[i] + r[j]);
                ++partners;
            }
        e.tolerance[i] = 8 * eps * scale * (partners + 1);
    }
    return e;
}

class gridCollisionsTest : public clTestFixture {
  protected:
    // Builds one scheme with its default tuning: 0 tests all pairs, 1 is the uniform grid and 2
    // the second uniform grid. Any other number also selects scheme 2. The force reads positions
    // from the given buffer, so a test moves the spheres by writing to that buffer.
    std::unique_ptr<genericForce> makeForce(int scheme, const model& m, cl_mem positionBuffer,
                                            cl_ulong cap = W) {
        cl_ulong n = m.size();
        const std::string dir = clTestContext::openCLDirectory();
        switch (scheme) {
            case 0:
                return std::make_unique<forceCollisionsBruteSphere>(
                    dir, cl.context, cl.queue, n, cap, cl.device, positionBuffer, m.r.data(), kC);
            case 1:
                return std::make_unique<forceCollisionsUniformSphere>(
                    dir, cl.context, cl.queue, n, cap, cl.device, positionBuffer, m.r.data(), kC,
                    forceCollisionsUniformSphere::defaultBoundingFactor,
                    forceCollisionsUniformSphere::defaultCellFactor,
                    forceCollisionsUniformSphere::defaultGridScale);
            default:
                // The number of hash cells depends on the number of masses; the message expected
                // further down shows 1285 cells for 321 masses. That is why particular mass counts
                // can be used to provoke awkward grid scales.
                return std::make_unique<forceCollisionsUniformSphere2>(
                    dir, cl.context, cl.queue, n, cap, cl.device, positionBuffer, m.r.data(), kC,
                    forceCollisionsUniformSphere2::defaultCellFactor,
                    forceCollisionsUniformSphere2::hashCellsFor(n));
        }
    }

    // The force on every mass: the sum of its slots.
    std::vector<Vec3> forces(genericForce& f, size_t n) {
        // The kernels are only queued by the calculate calls; waiting here lets callers read right
        // after them.
        cl.finish();
        size_t slots = f.getForceSlots();
        std::vector<cl_float4> raw = cl.read<cl_float4>(f.getForceBuffer(), n * slots);
        std::vector<Vec3> sum(n);
        for (size_t i = 0; i < n; ++i)
            for (size_t s = 0; s < slots; ++s) {
                // The slots of one mass lie next to each other, at i * slots + s, unlike the
                // Jacobian tables, which put mass i of slot s at s * n + i. Adding in double keeps
                // the test's own summation from using up the tolerance.
                const cl_float4& v = raw[i * slots + s];
                sum[i] = sum[i] + Vec3{v.s[0], v.s[1], v.s[2]};
            }
        return sum;
    }

    // Compares mass by mass and reports at most five failures per call, so that a broken grid does
    // not flood the log with hundreds of lines.
    void expectForces(const std::vector<Vec3>& got, const expected& want, const std::string& what) {
        int reported = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            double err = forceReference::norm(got[i] - want.force[i]);
            // The 1e-30 N only matters for masses whose tolerance is zero: they must come out as
            // good as force-free. The counter goes up only for real misses, because the error is
            // tested first.
            if (err > want.tolerance[i] + 1e-30 && reported++ < 5)
                ADD_FAILURE() << what << ": mass " << i << " force (" << got[i].x << ", " << got[i].y << ", "
                              << got[i].z << ") expected (" << want.force[i].x << ", " << want.force[i].y
                              << ", " << want.force[i].z << "), tolerance " << want.tolerance[i];
        }
    }

    // All three schemes, force-only and (schemes 0 and 2) with the Jacobian.
    void checkAllSchemes(const model& m, size_t minimumContacts) {
        // Runs every scheme on the same position buffer and holds its forces against one
        // reference. The two evaluations use the same object, so forces left over from the first
        // would show up in the second. Jacobian blocks are not compared here.
        expected want = reference(m);
        std::vector<Vec3> x = positions(m);
        size_t contacts = 0;
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t j = i + 1; j < m.size(); ++j)
                if (forceReference::collisionOverlap(x[i], x[j], m.r[i], m.r[j]) > 0) ++contacts;
        // Keeps the test meaningful: without contacts all forces are zero, and a scheme that finds
        // no pairs at all would pass.
        EXPECT_GE(contacts, minimumContacts) << m.what << ": the model should hold contacts";
        clServices::buffer pos = cl.buffer(m.x);
        for (int scheme = 0; scheme <= 2; ++scheme) {
            std::unique_ptr<genericForce> f = makeForce(scheme, m, pos);
            std::string what = m.what + ", scheme " + std::to_string(scheme);
            f->calculateForce();
            expectForces(forces(*f, m.size()), want, what);
            f->calculateForceAndJacobian();
            expectForces(forces(*f, m.size()), want, what + " with Jacobian");
        }
    }
};

TEST_F(gridCollisionsTest, AllSchemesAgreeWithAllPairs) {
    const Vec3 origin{0, 0, 0};
    // About 6.25e-5 m. Floats are spaced some 7.3e-12 m apart there, or 0.003R, which is still
    // finer than the 0.02R by which the closest diagonal pairs of boundaries() overlap.
    const double farCell = 5000 * 5 * R;  // past the grid scale of 3877 cells in every grid
    struct Case {
        model m;
        size_t minimumContacts;
    };
    // The second number is a lower bound on the contacts. For the chain it is the 299 links of 300
    // spheres, and for the coincident model the three pairs at a nonzero distance; the random
    // boxes only need to be crowded enough.
    const Case cases[] = {
        {randomBox("sparse box", 400, 2e-7, R, R, {-1e-7, -1e-7, -1e-7}, 1), 2},
        {randomBox("dense box", 600, 4.5e-8, R, R, origin, 2), 800},
        {randomBox("dense box, mixed radii", 500, 4e-8, 0.2 * R, R, {1e-8, -3e-8, 2e-8}, 3), 150},
        {randomBox("negative coordinates", 300, 4e-8, 0.5 * R, R, {-9e-8, -8e-8, -7e-8}, 4), 100},
        {randomBox("far from the origin", 300, 4e-8, 0.5 * R, R, {farCell, -farCell, 0.7 * farCell}, 5), 100},
        {boundaries(origin), 38},
        {boundaries({-farCell, farCell, -farCell}), 38},
        {randomWalkChain(300, 6), 299},
        {coincident(), 3},
    };
    for (const Case& c : cases)
        checkAllSchemes(c.m, c.minimumContacts);
}

TEST_F(gridCollisionsTest, DeviceSortAtCellCountsWithoutAGoodScale) {
    // 321 masses: no grid scale separates the 27 cells (fallback); 325 and 434: neighbouring
    // cells share buckets although the scale passed its test.
    for (size_t n : {321, 325, 434}) {
        model m = randomBox("dense box of " + std::to_string(n), n, 3.5e-8, 0.5 * R, R, {-1e-8, 2e-8, 0},
                            uint32_t(n));
        ::testing::internal::CaptureStderr();
        // The forces are constructed inside this call, so the capture has to start before it. It
        // covers all three schemes, hence a message from any of them would fail the comparison
        // below.
        checkAllSchemes(m, n / 2);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (n == 321)
            EXPECT_EQ(err,
                      "Error: Could not pick adequate grid scale in forceCollisionsUniformSphere2.\n"
                      "forceCollisionsUniformSphere2::forceCollisionsUniformSphere2(): using grid "
                      "scale 3877 for 1285 hash cells\n");
        else
            EXPECT_EQ(err, "");
    }
}

// Checks scheme 2 twice: its counts and partner indices must equal those of scheme 0 exactly, slot
// order and unused slots included, and its position blocks must match the double-precision rule
// within rounding.
TEST_F(gridCollisionsTest, DeviceSortJacobianMatchesBruteForce) {
    // Dense enough that many masses have more partners than the partner slots hold.
    model m = randomBox("dense box", 400, 3.2e-8, 0.7 * R, R, {0, 0, 0}, 11);
    clServices::buffer pos = cl.buffer(m.x);
    const size_t n = m.size();
    std::vector<Vec3> x = positions(m);
    std::vector<double> r(m.r.begin(), m.r.end());
    // Counts all contacts of a mass, also those that find no slot; the tolerance and the crowding
    // check need the full number.
    std::vector<size_t> contacts(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (j != i && forceReference::collisionOverlap(x[i], x[j], r[i], r[j]) > 0) ++contacts[i];
    // The width includes slot 0, which belongs to the mass itself. Width 1 therefore leaves no
    // room for partners, and width 4 keeps at most three.
    for (cl_ulong width : {cl_ulong(1), cl_ulong(2), cl_ulong(4), cl_ulong(6)}) {
        SCOPED_TRACE("width " + std::to_string(width));
        auto brute = makeForce(0, m, pos, width);
        auto grid = makeForce(2, m, pos, width);
        brute->calculateForceAndJacobian();
        grid->calculateForceAndJacobian();
        cl.finish();
        ASSERT_EQ(grid->getJacobianEntries(), width);
        expectForces(forces(*grid, n), reference(m), "scheme 2 with Jacobian");
        jacobianBuffers jb = brute->getJacobianBuffers(), jg = grid->getJacobianBuffers();
        std::vector<cl_ulong> count = cl.read<cl_ulong>(jg.numInteractions, n);
        std::vector<cl_ulong> index = cl.read<cl_ulong>(jg.interactionParticleIndex, n * width);
        EXPECT_EQ(count, cl.read<cl_ulong>(jb.numInteractions, n));
        EXPECT_EQ(index, cl.read<cl_ulong>(jb.interactionParticleIndex, n * width));

        // The kept partners and their blocks against the double-precision rule.
        auto kept = forceReference::keptPartners(x, r, width);
        const cl_mem tables[3] = {jg.j_PosX, jg.j_PosY, jg.j_PosZ};
        std::vector<cl_float4> rows[3];
        for (int t = 0; t < 3; ++t)
            rows[t] = cl.read<cl_float4>(tables[t], n * width);
        size_t crowded = 0;
        for (size_t i = 0; i < n; ++i) {
            // More contacts than the width - 1 partner slots, so some partners had to be dropped
            // and the selection rule was really exercised.
            if (contacts[i] > width - 1) ++crowded;
            std::vector<size_t> got;
            // The count includes the self slot, so partners occupy slots 1 to count - 1; a count
            // of 1 means that the mass has none.
            for (cl_ulong s = 1; s < count[i]; ++s)
                got.push_back(index[s * n + i]);
            std::vector<size_t> want = kept[i];
            // Only the set of kept partners matters against the reference. The order within the
            // slots has already been compared with scheme 0 above.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "mass " << i;
            EXPECT_EQ(index[i], i);
            // Runs over the full width on purpose: slots from count[i] upwards keep the zero block
            // set up here, so stale entries in unused slots are caught.
            for (cl_ulong s = 0; s < width; ++s) {
                forceReference::Mat3 expectedBlock{};
                // The self block covers every contact, not just the kept partners, as the
                // reference for it takes no width. A mass with six contacts at width 4 has three
                // partner blocks but a self block summed over six, with a tolerance of 8 * 2^-24 *
                // 2 * 7, about 6.7e-6 N/m.
                if (s == 0)
                    expectedBlock = forceReference::collisionSelfBlock(x, r, i, kC);
                else if (s < count[i])
                    expectedBlock = forceReference::collisionBlock(x[i], x[index[s * n + i]], r[i],
                                                                   r[index[s * n + i]], kC);
                // Entries are at most kC; the self block sums one per contact.
                double tol = 8 * eps * kC * (contacts[i] + 1);
                for (int t = 0; t < 3; ++t)
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(rows[t][s * n + i].s[c], expectedBlock[t][c], tol)
                            << "mass " << i << " slot " << s << " row " << t;
            }
        }
        if (width == 4) {
            EXPECT_GT(crowded, n / 4) << "the model should crowd the partner slots";
        }
    }

    // A cap of 0: no Jacobian, and the Jacobian evaluation gives the forces alone.
    auto explicitGrid = makeForce(2, m, pos, 0);
    EXPECT_EQ(explicitGrid->getJacobianEntries(), 0u);
    explicitGrid->calculateForceAndJacobian();
    expectForces(forces(*explicitGrid, n), reference(m), "scheme 2 without Jacobian");
}

// Reuses one force object while the positions change underneath it: two equal evaluations, then no
// contacts, then the first positions again. Grid contents or forces surviving from an earlier
// evaluation would break one of these steps.
TEST_F(gridCollisionsTest, EvaluationsFollowThePositionsAndRepeatBitForBit) {
    model dense = randomBox("dense", 300, 4e-8, R, R, {0, 0, 0}, 21);
    model apart = randomBox("apart", 300, 4e-8, R, R, {0, 0, 0}, 22);
    // Overwrites the random positions with a spacing of 3R, beyond the contact distance of 2R;
    // sphere 299, for example, goes to (15R, 0, 18R). The radii equal those of the dense model,
    // which matters because the force was built with the latter.
    for (size_t i = 0; i < apart.size(); ++i)  // a lattice: no two spheres touch
        apart.x[i] = makeFloat4(float(3 * R * (i % 7)), float(3 * R * (i / 7 % 7)), float(3 * R * (i / 49)));
    clServices::buffer pos = cl.buffer(dense.x);
    for (int scheme = 0; scheme <= 2; ++scheme) {
        auto f = makeForce(scheme, dense, pos);
        std::string what = "scheme " + std::to_string(scheme);
        f->calculateForce();
        std::vector<cl_float4> first = cl.read<cl_float4>(f->getForceBuffer(), 300 * f->getForceSlots());
        f->calculateForce();
        std::vector<cl_float4> again = cl.read<cl_float4>(f->getForceBuffer(), 300 * f->getForceSlots());
        // Compares raw bytes, so even a different order of summation, visible only in the last
        // bit, or a change of sign of a zero counts as a difference.
        EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(cl_float4)), 0) << what;
        cl.write(pos, apart.x);
        f->calculateForce();
        for (const Vec3& v : forces(*f, 300))
            ASSERT_EQ(forceReference::norm(v), 0.0) << what;
        // Going from no contacts back to many checks that the empty evaluation left nothing behind
        // that hides pairs.
        cl.write(pos, dense.x);
        f->calculateForce();
        expectForces(forces(*f, 300), reference(dense), what + " after moving back");
    }
}

// Everything a force-and-Jacobian evaluation leaves on the device: the forces and the eight tables.
struct jacobianSnapshot {
    std::vector<cl_float4> force;
    // Entries 0 to 2 are the rows of the position blocks and 3 to 5 those of the velocity blocks,
    // in the order in which snapshot fills them.
    std::vector<cl_float4> tables[6];
    std::vector<cl_ulong> index, count;
};

TEST_F(gridCollisionsTest, JacobianEvaluationsFollowThePositionsBitForBit) {
    // Crowded, then spread out so that many masses lose partners, then crowded again: every
    // evaluation must leave what a fresh force leaves at those positions, and the partner blocks
    // of schemes 0 and 2 must be the same bits.
    model crowded = randomBox("crowded", 400, 3.2e-8, 0.7 * R, R, {0, 0, 0}, 11);
    // Keeps the radii and stretches all distances by 1.5. Two spheres of radius R stay in contact
    // only if they were closer than 2R / 1.5, about 1.33R, so many slots filled before must now be
    // emptied. Equal radii let the same force objects serve both models.
    model spread = crowded;
    for (cl_float4& v : spread.x)
        v = makeFloat4(1.5f * v.s[0], 1.5f * v.s[1], 1.5f * v.s[2]);
    const size_t n = crowded.size();
    clServices::buffer pos = cl.buffer(crowded.x);
    // Copies the results to the host, so that later evaluations cannot change them. It reads n
    // forces, that is one slot per mass, and so suits forces with a single force slot and a
    // nonzero Jacobian width.
    auto snapshot = [&](const genericForce& f) {
        cl.finish();
        jacobianSnapshot t;
        t.force = cl.read<cl_float4>(f.getForceBuffer(), n);
        jacobianBuffers b = f.getJacobianBuffers();
        const cl_mem tables[6] = {b.j_PosX, b.j_PosY, b.j_PosZ, b.j_VelX, b.j_VelY, b.j_VelZ};
        for (int k = 0; k < 6; ++k)
            t.tables[k] = cl.read<cl_float4>(tables[k], n * f.getJacobianEntries());
        t.index = cl.read<cl_ulong>(b.interactionParticleIndex, n * f.getJacobianEntries());
        t.count = cl.read<cl_ulong>(b.numInteractions, n);
        return t;
    };
    // Compares from element from onwards, which must not exceed the size. The sizes are checked
    // first, so memcmp does not run past the shorter vector.
    auto sameBits = [](const std::vector<cl_float4>& a, const std::vector<cl_float4>& b, size_t from) {
        return a.size() == b.size() &&
               std::memcmp(a.data() + from, b.data() + from, (a.size() - from) * sizeof(cl_float4)) == 0;
    };
    for (cl_ulong width : {cl_ulong(2), cl_ulong(4)}) {
        auto brute = makeForce(0, crowded, pos, width);
        auto grid = makeForce(2, crowded, pos, width);
        int step = 0;
        // The second step must clear partners that are gone, and the third must fill slots that
        // the second left empty.
        for (const model* m : {&crowded, &spread, &crowded}) {
            std::string what = "width " + std::to_string(width) + ", evaluation " + std::to_string(++step);
            cl.write(pos, m->x);
            jacobianSnapshot got[2];
            for (int k = 0; k < 2; ++k) {
                genericForce& f = k == 0 ? *brute : *grid;
                f.calculateForceAndJacobian();
                got[k] = snapshot(f);
                // The reference is a new object with no past, built on the buffer that already
                // holds the positions of this step. Any difference in bits from it can then only
                // come from what the reused object carried over.
                auto fresh = makeForce(k == 0 ? 0 : 2, *m, pos, width);
                fresh->calculateForceAndJacobian();
                jacobianSnapshot want = snapshot(*fresh);
                std::string scheme = what + ", scheme " + std::to_string(2 * k);
                EXPECT_TRUE(sameBits(got[k].force, want.force, 0)) << scheme;
                for (int t = 0; t < 6; ++t)
                    EXPECT_TRUE(sameBits(got[k].tables[t], want.tables[t], 0)) << scheme << ", table " << t;
                EXPECT_EQ(got[k].index, want.index) << scheme;
                EXPECT_EQ(got[k].count, want.count) << scheme;
            }
            // Slot 0 sums the contacts in each scheme's own order; the partner slots start at n.
            EXPECT_EQ(got[0].index, got[1].index) << what;
            // Starting at n skips slot 0, whose rounding depends on the order of summation. The
            // forces are sums too, and for the same reason are compared only with the fresh object
            // of the same scheme.
            for (int t = 0; t < 3; ++t)
                EXPECT_TRUE(sameBits(got[0].tables[t], got[1].tables[t], n)) << what << ", table " << t;
        }
    }
}

TEST_F(gridCollisionsTest, ZeroRadiiGiveZeroForces) {
    model m = randomBox("points", 50, 1e-8, 0, 0, {0, 0, 0}, 31);
    // Two points in the same place have a distance equal to their radius sum of zero, the one case
    // where a zero-radius pair could divide zero by zero. A NaN would fail the comparison below,
    // since it is not equal to 0.
    m.x[1] = m.x[0];
    clServices::buffer pos = cl.buffer(m.x);
    for (int scheme = 0; scheme <= 2; ++scheme) {
        auto f = makeForce(scheme, m, pos);
        f->calculateForceAndJacobian();
        for (const Vec3& v : forces(*f, m.size()))
            EXPECT_EQ(forceReference::norm(v), 0.0) << scheme;
    }
}

TEST_F(gridCollisionsTest, HostSortRefusesFactorsThatLosePairsOrEntries) {
    // The threadsafe style starts the test program anew for each death test instead of continuing
    // in a forked copy, which matters because an OpenCL driver may run threads that a fork does
    // not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    model m = randomBox("box", 10, 1e-8, R, R, {0, 0, 0}, 41);
    clServices::buffer pos = cl.buffer(m.x);
    // Pairs of bounding factor and cell factor, each breaking the rule in one way: 1.4 is just
    // below sqrt(2), about 1.414; 2 * 2.5 equals 5, which the strict comparison refuses; 2 * 3 is
    // greater than 5.
    const float factors[][2] = {{1.4f, 5.0f}, {2.5f, 5.0f}, {3.0f, 5.0f}};
    // The constructor has to end the process itself with exit code 1 and print the message. The
    // pattern is a regular expression, hence the escaped brackets and star, and its .* leaves the
    // printed factor open.
    for (const auto& fc : factors)
        EXPECT_EXIT(
            forceCollisionsUniformSphere(clTestContext::openCLDirectory(), cl.context, cl.queue, m.size(), W,
                                         cl.device, pos, m.r.data(), kC, fc[0], fc[1], 3877),
            ::testing::ExitedWithCode(1),
            "forceCollisionsUniformSphere::forceCollisionsUniformSphere\\(\\): bounding "
            "factor .* must satisfy sqrt\\(2\\) <= bounding factor and 2 \\* bounding "
            "factor < cell factor")
            << fc[0] << " " << fc[1];
}

}  // namespace

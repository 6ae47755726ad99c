// Guards the grid tables the collision kernels build: host-sort cell entries, device-sort hash
// pairs and bucket bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "clTestContext.h"
#include "forceCollisionsUniformSphere.h"
#include "forceCollisionsUniformSphere2.h"

namespace {

// Works out on the host, from the positions alone, what the two collision grids should hold and
// compares that with the tables read back from the device. The probe structs derive from the force
// classes to reach their kernel and buffers. The host-sort test runs the hash kernel through its
// probe and checks the entries mass by mass. The bucket test builds the grid first, then reads the
// sorted pairs and the bounds, and repeats this after moving some masses. The remaining test only
// constructs the device-sort force and looks at the sizes it chose.
const float R = 2.5e-9f;
using Cell = std::array<long long, 3>;

// Runs only the hash kernel of the host-sort scheme and reads its table back.
struct hostGridProbe : forceCollisionsUniformSphere {
    using forceCollisionsUniformSphere::forceCollisionsUniformSphere;
    // Each mass has eight slots, and slot k of mass i sits at k * massCount + i. The kernel must
    // be enqueued before the read, since the table is its output.
    std::vector<gridHashEntry> entries() {
        checkError(enqueueKernel(hashKernel), "hash");
        std::vector<gridHashEntry> table(8 * massCount);
        readBuffer(positionHash, sizeof(gridHashEntry) * table.size(), table.data(), "read");
        return table;
    }
};

struct deviceGridProbe : forceCollisionsUniformSphere2 {
    using forceCollisionsUniformSphere2::forceCollisionsUniformSphere2;
    // Runs no kernel: it returns what the last buildCollisionGrid left, so that has to be called
    // first.
    std::vector<hashPair> pairs() {
        std::vector<hashPair> p(massCount);
        readBuffer(positionHash, sizeof(hashPair) * p.size(), p.data(), "read");
        return p;
    }
    std::vector<cl_uint> table(bool starts) {
        std::vector<cl_uint> t(numCells);
        readBuffer(starts ? clCollisionCellStart : clCollisionCellEnd, sizeof(cl_uint) * numCells, t.data(),
                   "read");
        return t;
    }
};

// Floor rather than a plain cast, which truncates toward zero: -0.5 cells gives -1, where a cast
// would give 0 and merge the cells on both sides of the origin.
long long cellOf(double x, double e) {
    return (long long)std::floor(x / e);
}

class gridTablesTest : public clTestFixture {};

TEST_F(gridTablesTest, HostSortEntriesCoverTheTouchedCellsWithDistinctNonZeroKeys) {
    // b is 0.3 of e, so a mass reaches over at most one side per axis and touches at most 2 * 2 *
    // 2 = 8 cells.
    const double e = 5.0 * R, b = 1.5 * R;
    std::vector<cl_float4> x;
    auto add = [&](double cx, double cy, double cz) {  // in cells
        x.push_back(makeFloat4(float(cx * e), float(cy * e), float(cz * e)));
    };
    // Cell (0, 0, 0) and cells whose weighted sum x + 3877 y + 3877^2 z aliases it or wraps.
    add(0.5, 0.5, 0.5);
    // On x, 0.05 - 0.3 falls below the cell, on z, 0.95 + 0.3 passes it, and y stays inside. So
    // ext is (-1, 0, 1) and only entries 0, 1, 4 and 5 are used.
    add(0.05, 0.5, 0.95);
    // Cell (3877, -1, 0) has the weighted sum 3877 - 3877 = 0, the same as cell (0, 0, 0), so a
    // key made of that sum alone would fail below.
    add(3877.5, -0.5, 0.5);
    add(-3876.5, 0.5, -0.5);
    add(0.5, 3877.5, -0.5);
    add(150000.5, -200000.5, 90000.5);
    add(-150000.5, 200000.5, -90000.5);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int i = 0; i < 200; ++i)
        add(u(rng), u(rng), u(rng));
    size_t n = x.size();
    std::vector<float> radius(n, R);
    clServices::buffer pos = cl.buffer(x);
    hostGridProbe probe(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, pos,
                        radius.data(), 2.0f, forceCollisionsUniformSphere::defaultBoundingFactor,
                        forceCollisionsUniformSphere::defaultCellFactor,
                        forceCollisionsUniformSphere::defaultGridScale);
    std::vector<gridHashEntry> table = probe.entries();

    std::map<uint64_t, Cell> cellOfKey;
    std::map<Cell, uint64_t> keyOfCell;
    for (size_t i = 0; i < n; ++i) {
        // The stored floats decide the expected cell, not the doubles given to add, because the
        // floats are what the device receives.
        double p[3] = {x[i].s[0], x[i].s[1], x[i].s[2]};
        Cell home;
        int ext[3];
        for (int a = 0; a < 3; ++a) {
            home[a] = cellOf(p[a], e);
            ext[a] = cellOf(p[a] + b, e) > home[a] ? 1 : (cellOf(p[a] - b, e) < home[a] ? -1 : 0);
        }
        for (size_t k = 0; k < 8; ++k) {
            const gridHashEntry& entry = table[k * n + i];
            bool used = true;
            Cell c = home;
            for (int a = 0; a < 3; ++a)
                if (k >> a & 1) {
                    // Bit a of k asks for the neighbour along axis a: k = 5 is binary 101, so x
                    // and z step and y stays home. One axis without a neighbour makes the whole
                    // entry unused.
                    used = used && ext[a] != 0;
                    c[a] += ext[a];
                }
            SCOPED_TRACE("mass " + std::to_string(i) + " entry " + std::to_string(k));
            EXPECT_EQ(entry.massIndex, i);
            EXPECT_EQ(entry.cellType == entry.homeCellType, k == 0);
            if (!used) {
                // Key 0 marks an unused entry, which is why a used one must never have it.
                EXPECT_EQ(entry.key, 0u);
                continue;
            }
            ASSERT_NE(entry.key, 0u);
            // One key per cell and one cell per key, across all masses.
            auto byKey = cellOfKey.emplace(entry.key, c);
            // emplace leaves an existing pair alone, so later masses are compared with the first
            // cell seen for this key; the second map checks the opposite direction.
            EXPECT_EQ(byKey.first->second, c);
            auto byCell = keyOfCell.emplace(c, entry.key);
            EXPECT_EQ(byCell.first->second, entry.key);
        }
    }
}

TEST_F(gridTablesTest, DeviceSortCellCountsAndScales) {
    struct Case {
        size_t n;
        cl_uint cells;
        cl_int scale;
    };
    // The cell count is 4n + 1, but at least 1049: n = 2 and n = 262 both give 1049, and n = 271
    // gives 1085.
    const Case cases[] = {{2, 1049, 3877},   {262, 1049, 3877}, {271, 1085, 3881},
                          {323, 1293, 3889}, {321, 1285, 3877}, {1092, 4369, 3877}};
    for (const Case& c : cases) {
        std::vector<cl_float4> x(c.n, makeFloat4(0, 0, 0));
        std::vector<float> radius(c.n, R);
        clServices::buffer pos = cl.buffer(x);
        ::testing::internal::CaptureStderr();
        forceCollisionsUniformSphere2 f(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, 4,
                                        cl.device, pos, radius.data(), 2.0f,
                                        forceCollisionsUniformSphere2::defaultCellFactor,
                                        forceCollisionsUniformSphere2::hashCellsFor(c.n));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.getNumCells(), c.cells) << c.n;
        EXPECT_EQ(f.getGridScale(), c.scale) << c.n;
        // The cases with 1285 and 4369 cells expect a message on standard error along with scale
        // 3877; the others must print nothing.
        EXPECT_EQ(err.empty(), c.cells != 1285 && c.cells != 4369) << c.n << ": " << err;
        EXPECT_EQ(f.getJacobianEntries(), std::min<cl_ulong>(4, c.n));
    }
}

TEST_F(gridTablesTest, DeviceSortBucketBoundsAcrossWorkGroupsAndEmptiedCells) {
    // 40 masses (a multiple of the work-group multiple 8) in runs of 13, 9, 1, 17 per cell, so
    // runs cross work-group edges; then the 13 leave their cell.
    const double e = 2.5 * R;
    // With 1049 buckets and scale 3877 these cells fall into buckets 0, 463, 859 and 1. Sorted by
    // bucket, the runs start at positions 0, 30, 39 and 13.
    const int runs[] = {13, 9, 1, 17};
    const double cells[][3] = {{0.5, 0.5, 0.5}, {-3.5, 2.5, 7.5}, {100.5, -0.5, 0.5}, {1.5, 0.5, 0.5}};
    std::vector<cl_float4> x;
    std::mt19937 rng(9);
    // Offsets below 0.4 keep each mass well inside its cell, so rounding to float cannot change
    // the run lengths.
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < runs[r]; ++k)
            x.push_back(makeFloat4(float((cells[r][0] + u(rng)) * e), float((cells[r][1] + u(rng)) * e),
                                   float((cells[r][2] + u(rng)) * e)));
    std::shuffle(x.begin(), x.end(), rng);
    const size_t n = x.size();
    std::vector<float> radius(n, R);
    clServices::buffer pos = cl.buffer(x);
    deviceGridProbe probe(clTestContext::openCLDirectory(), cl.context, cl.queue, n, 4, cl.device, pos,
                          radius.data(), 2.0f, forceCollisionsUniformSphere2::defaultCellFactor,
                          forceCollisionsUniformSphere2::hashCellsFor(n));
    const uint32_t s = uint32_t(probe.getGridScale()), numCells = probe.getNumCells();

    // Checks the pairs and both tables against the positions; returns the number of buckets used.
    auto check = [&](const std::vector<cl_float4>& at, const std::string& what) -> size_t {
        SCOPED_TRACE(what);
        probe.buildCollisionGrid();
        std::vector<hashPair> pairs = probe.pairs();
        std::vector<cl_uint> start = probe.table(true), end = probe.table(false);
        std::vector<bool> seen(n, false);
        std::map<cl_uint, std::pair<cl_uint, cl_uint>> runOfKey;
        for (size_t p = 0; p < n; ++p) {
            // Stops here because the index is used on seen and at next; the returned 0 also fails
            // the caller's comparison.
            if (pairs[p].value >= n) {
                ADD_FAILURE() << "mass index " << pairs[p].value << " at position " << p;
                return 0;
            }
            EXPECT_FALSE(seen[pairs[p].value]);
            seen[pairs[p].value] = true;
            const cl_float4& q = at[pairs[p].value];
            // Negative cells wrap modulo 2^32 in the cast, and the sums and products wrap too, so
            // the modulo below takes an unsigned value.
            uint32_t h = uint32_t(cellOf(q.s[0], e)) + s * uint32_t(cellOf(q.s[1], e)) +
                         s * s * uint32_t(cellOf(q.s[2], e));
            EXPECT_EQ(pairs[p].key, h % numCells) << "position " << p;
            if (p > 0) {
                EXPECT_LE(pairs[p - 1].key, pairs[p].key);
            }
            // Only the first pair of a key sets the start; each later one just moves the end,
            // which is one past the last position.
            auto it = runOfKey.emplace(pairs[p].key, std::make_pair(cl_uint(p), cl_uint(p + 1)));
            it.first->second.second = cl_uint(p + 1);
        }
        for (cl_uint k = 0; k < numCells; ++k) {
            auto it = runOfKey.find(k);
            if (it == runOfKey.end()) {
                // The end of an empty bucket is not checked, as it may still hold a value from an
                // earlier build.
                EXPECT_EQ(start[k], 0xFFFFFFFFu) << "bucket " << k;
            } else {
                EXPECT_EQ(start[k], it->second.first) << "bucket " << k;
                EXPECT_EQ(end[k], it->second.second) << "bucket " << k;
            }
        }
        return runOfKey.size();
    };
    EXPECT_EQ(check(x, "first evaluation"), 4u);
    // The 13 masses of cell (0, 0, 0), bucket 0, move into cell (1, 0, 0).
    std::vector<cl_float4> moved = x;
    // Shifts by exactly one cell along x. The 17 masses already in cell (1, 0, 0) do not match, so
    // bucket 1 grows to 30.
    for (auto& q : moved)
        if (cellOf(q.s[0], e) == 0 && cellOf(q.s[1], e) == 0) q.s[0] += float(e);
    cl.write(pos, moved);
    EXPECT_EQ(check(moved, "after the cell emptied"), 3u);
    EXPECT_EQ(probe.table(true)[0], 0xFFFFFFFFu);
    EXPECT_EQ(probe.table(false)[0], 13u) << "the end table keeps the old run's end";
}

}  // namespace

// Guards the host side of the sorted-grid collisions: entry order and grouping into collision cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forceCollisionsUniformSphere.h"

namespace {

// An entry of the given key, home or not; massIndex tells entries apart.
gridHashEntry entry(uint64_t key, bool home, uint64_t mass = 0) {
    gridHashEntry e{};
    e.key = key;
    e.massIndex = mass;
    // A home entry holds 13 in both type fields; any other holds 1 and 45, so its two fields
    // differ.
    e.cellType = home ? 13 : 1;
    e.homeCellType = home ? 13 : 45;
    return e;
}

// The input must already be in descending key order, since the test passes it on unsorted. Each
// expected record is a pair of half-open ranges: home entries in [start, middle), the others of
// the same key in [middle, end).
struct WalkCase {
    std::string what;
    std::vector<gridHashEntry> sorted;
    std::vector<collisionCellRecord> cells;
};

// The four-iterator form of std::equal also compares lengths, so a missing or surplus cell fails
// too.
bool sameCells(const std::vector<collisionCellRecord>& a, const std::vector<collisionCellRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.start == y.start && x.middle == y.middle && x.end == y.end;
    });
}

TEST(collisionCellWalk, GroupsRunsThatBeginAtHome) {
    // A > B > C, so entries listed in that order are sorted; key 0 marks the unused tail.
    const uint64_t A = 0x8000000000000300u, B = 0x8000000000000200u, C = 0x8000000000000100u;
    const WalkCase cases[] = {
        {"masses far apart: one cell per mass, the rest unused",
         {entry(A, true), entry(B, true), entry(C, true), entry(0, false), entry(0, false)},
         {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}},
        {"home entries then others",
         {entry(A, true), entry(A, true), entry(A, false), entry(A, false), entry(0, false)},
         {{0, 2, 4}}},
        {"a run of non-home entries only gives no cell",
         {entry(A, true), entry(A, false), entry(B, false), entry(B, false), entry(C, true), entry(0, false)},
         {{0, 1, 2}, {4, 5, 5}}},
        {"all-home cell followed by a non-home run: middle equals end",
         {entry(A, true), entry(A, true), entry(B, false), entry(B, false), entry(0, false)},
         {{0, 2, 2}}},
        {"no unused entry: the last cell ends at the count",
         {entry(A, true), entry(B, true), entry(B, false)},
         {{0, 1, 1}, {1, 2, 3}}},
        {"last cell all home, ending at the count",
         {entry(A, false), entry(B, true), entry(B, true)},
         {{1, 3, 3}}},
        {"only non-home runs: no cell", {entry(A, false), entry(B, false), entry(0, false)}, {}},
        {"all unused", {entry(0, false), entry(0, true)}, {}},
        {"nothing", {}, {}},
    };
    for (const WalkCase& c : cases) {
        // The filler 7, 7, 7 matches no expected cell, so a record that is counted but never
        // written shows up. The extra element keeps the array non-empty for the case without
        // entries.
        std::vector<collisionCellRecord> cells(c.sorted.size() + 1, collisionCellRecord{7, 7, 7});
        size_t count = groupCollisionCells(c.sorted.data(), c.sorted.size(), cells.data());
        cells.resize(count);
        EXPECT_TRUE(sameCells(cells, c.cells)) << c.what << ": " << count << " cells";
    }
}

TEST(collisionCellWalk, StableSortKeepsTheOrderOfEqualKeysAndComparesUnsigned) {
    // Read as signed, top would be negative and sort behind low and 0.
    const uint64_t top = 0x8000000000000001u, low = 0x7FFFFFFFFFFFFFFFu;
    std::vector<gridHashEntry> entries = {entry(low, true, 0),  entry(top, true, 1),  entry(0, false, 2),
                                          entry(low, false, 3), entry(top, false, 4), entry(top, true, 5)};
    std::stable_sort(entries.begin(), entries.end(), hashGreater);
    std::vector<uint64_t> order;
    for (const gridHashEntry& e : entries)
        order.push_back(e.massIndex);
    // Masses 1, 4, 5 share top and 0, 3 share low, each group in input order. Mass 4 is not home
    // yet stays ahead of 5, so the home flag plays no part in the sort.
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 4, 5, 0, 3, 2}));
}

}  // namespace

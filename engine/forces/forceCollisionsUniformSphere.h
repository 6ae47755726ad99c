// Collision scheme 1: sphere collisions found through a uniform grid sorted on the host.
//
// Space is cut into cubic cells of edge e = cellFactor * (largest radius). The device enters
// every mass into each cell its bounding box (half-width boundingFactor * radius) touches: one
// home entry for the cell holding its centre and up to seven more. The host sorts the 8n
// entries by cell key, greatest first and stable, and groups them into collision cells: runs of
// one key that begin with a home entry. The device then gives each collision cell one work item,
// which applies F_i = kC (r_i + r_j - d) (x_i - x_j)/d to the overlapping pairs of the cell.
// A pair is handled where one of the two is at home, and once only: when each reaches the other's
// home cell, the lower home cell in lexicographic (z, y, x) order takes it. With
// sqrt(2) <= boundingFactor every touching pair shares such a cell, and with
// 2 * boundingFactor < cellFactor a bounding box touches at most two cells per axis (eight
// entries per mass). Each entry writes its own force slot, so a mass has eight slots.
// The force is explicit: it has no Jacobian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "genericForce.h"
#include "pickGridScale.h"

// One entry of a mass in one cell, laid out as the kernels see it (24 bytes).
struct gridHashEntry {
    uint64_t key;        // cell key; 0 marks an unused entry, every used entry has bit 63 set
    uint64_t massIndex;  // the mass the entry belongs to
    uint8_t cellType;    // equal to homeCellType exactly for the home entry
    uint8_t homeCellType;
    uint8_t padding[6];
};
static_assert(sizeof(gridHashEntry) == 24, "gridHashEntry is 24 bytes on the device");

// A collision cell: indices into the sorted entries; [start, middle) home entries, [middle, end)
// the others.
struct collisionCellRecord {
    uint64_t start;
    uint64_t middle;
    uint64_t end;
};
static_assert(sizeof(collisionCellRecord) == 24, "collisionCellRecord is 24 bytes on the device");

// The sort order of the entries: true when a's key is greater (unsigned).
inline bool hashGreater(const gridHashEntry& a, const gridHashEntry& b) {
    return a.key > b.key;
}

// Groups count entries, sorted by hashGreater with each run's home entries first, into
// collision cells: a run of one non-zero key that begins with a home entry becomes a cell, the
// walk stops at the first key 0. Writes the cells to cells[0 .. C) and returns C, which is at most
// the number of home entries.
size_t groupCollisionCells(const gridHashEntry* sorted, size_t count, collisionCellRecord* cells);

class forceCollisionsUniformSphere : public genericForce {
  public:
    // The simulator's grid: boxes 1.5 radii wide each way (at least sqrt(2)), cells 5 largest
    // radii wide (more than twice that), and the hash weight of the collision grid scale.
    static constexpr float defaultBoundingFactor = 1.5f;
    static constexpr float defaultCellFactor = 5.0f;
    static constexpr cl_int defaultGridScale = firstGridScale;

    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce (the cap is
    // accepted, the force has no Jacobian); device: the context's device; positionBuffer: the
    // solver's clPosition (borrowed, metres); radius: n radii (metres), read during construction;
    // collisionConstant: kC (N/m); boundingFactor: bounding-box half-width over radius (1.5);
    // cellFactor: cell edge over the largest radius (5.0); gridScale: the weight s of the
    // hashWeights (1, s, s*s, 0) bound to the hash kernel (3877). The kernel ignores all four
    // weights, the fourth (0) included: its keys are the cell coordinates themselves.
    // Factors outside sqrt(2) <= boundingFactor, 2 * boundingFactor < cellFactor end the process
    // with a message and status 1.
    forceCollisionsUniformSphere(const std::string& openCLDirectory, cl_context context,
                                 cl_command_queue queue, cl_ulong n, cl_ulong maxJacobianEntries,
                                 cl_device_id device, cl_mem positionBuffer, const float* radius,
                                 float collisionConstant, float boundingFactor, float cellFactor,
                                 cl_int gridScale);

    void calculateForce() override;
    const char* name() const override;

  protected:
    float collisionConstant;
    std::vector<gridHashEntry> hostPositionHash;         // 8n entries
    std::vector<collisionCellRecord> hostCollisionCell;  // n records
    std::vector<cl_float4> fZero;                        // 8n zero slots
    clServices::launch hashKernel;                       // calculateHashedGrid
    clServices::launch collisionKernel;                  // applyCollisions, sized per evaluation
    clServices::buffer massRadius;
    clServices::buffer boundingRadius;
    clServices::buffer positionHash;
    clServices::buffer collisionCell;
    cl_device_id device;
};

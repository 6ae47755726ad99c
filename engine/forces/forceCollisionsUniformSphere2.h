// Collision scheme 2: sphere collisions found through a hashed uniform grid kept on the device.
//
// Cells are cubes of edge e = cellFactor * (largest radius); with cellFactor > 2 every sphere
// that touches a mass has its centre in the mass's cell or one of the 26 around it. Each mass is
// entered once as the pair (hash of its cell, mass index), hash = (x + s*y + s*s*z) mod numCells
// in unsigned 32-bit arithmetic, s the grid scale. The pairs are sorted by hash on the device
// (keyValueSort), a kernel records where each hash bucket's run begins and ends, and the
// collision kernel visits, for every mass, each distinct bucket of the 27 cells once and applies
// F_i = kC (r_i + r_j - d) (x_i - x_j)/d to the overlapping masses it finds there (a bucket also
// holds masses of distant cells with the same hash; only the distance decides). The Jacobian
// block of a pair is kC n nT, with the partners kept as the brute-force scheme keeps them: the
// force pass records each mass's first W - 1 partners, and a second pass keeps a pair when each
// mass is among the other's, so no mass's neighbourhood is searched twice.
// Nothing crosses between host and device in an evaluation: a fill on the device empties the
// bucket start table.
#pragma once

#include <memory>
#include <vector>

#include "genericForce.h"
#include "keyValueSort.h"

// One mass's entry in the device sort: key the hash of its cell, value its index.
struct hashPair {
    cl_uint key;
    cl_uint value;
};
static_assert(sizeof(hashPair) == 8, "hashPair is 8 bytes on the device");

class forceCollisionsUniformSphere2 : public genericForce {
  public:
    // A bucket that holds no mass (EMPTY_CELL in the kernel file).
    static constexpr cl_uint emptyCell = 0xFFFFFFFFu;
    // The simulator's grid: cells 2.5 largest radii wide, and 4 hash buckets per mass and one.
    static constexpr float defaultCellFactor = 2.5f;
    static cl_uint hashCellsFor(cl_ulong n) { return 4u * cl_uint(n) + 1u; }
    // The fewest hash buckets: the simulator's 4n + 1 for up to 262 masses.
    static constexpr cl_uint minimumHashCells = 1049;

    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce; device: the
    // context's device; positionBuffer: the solver's clPosition (borrowed, metres); radius: n
    // radii (metres), read during construction; collisionConstant: kC (N/m); cellFactor: cell
    // edge over the largest radius (2.5); requestedCells: hash buckets asked for (4n + 1), raised
    // to at least minimumHashCells.
    // When no grid scale separates the 27 neighbouring cells the first candidate, firstGridScale,
    // is taken after a message: neighbours sharing a bucket then cost speed only.
    forceCollisionsUniformSphere2(const std::string& openCLDirectory, cl_context context,
                                  cl_command_queue queue, cl_ulong n, cl_ulong maxJacobianEntries,
                                  cl_device_id device, cl_mem positionBuffer, const float* radius,
                                  float collisionConstant, float cellFactor, cl_uint requestedCells);

    void calculateForce() override;
    void calculateForceAndJacobian() override;
    const char* name() const override;

    // Hash, sort and bucket bounds of the current positions.
    void buildCollisionGrid();

    cl_uint getNumCells() const { return numCells; }
    cl_int getGridScale() const { return gridScale; }

  protected:
    float collisionConstant;
    cl_uint numCells;
    cl_int gridScale;
    clServices::launch hashKernel;    // calculateHashedPosition
    clServices::launch boundsKernel;  // findCellBounds, with the local size below
    size_t boundsLocalSize = 0;
    clServices::launch collisionKernel;    // applyCollisions
    clServices::launch jacobianKernel;     // applyCollisionsAndJacobian
    clServices::launch partnersKernel;     // keepMutualPartners
    clServices::buffer partnerCandidates;  // n x W: keys of each mass's first W - 1 partners, mass-major
    clServices::buffer massRadius;
    clServices::buffer positionHash;
    clServices::buffer clCollisionCellStart;
    clServices::buffer clCollisionCellEnd;
    std::unique_ptr<keyValueSort> sorter;
};

/*
 * Runs each evaluation as a round trip: the hash kernel fills the entry table, the host reads,
 * sorts and groups it, and the sorted table and its cells go back for the collision kernel. The
 * host arrays are sized once in the constructor and reused by every evaluation. Grouping relies on
 * the order the sort leaves, and the collision kernel on indices into that same sorted table, so
 * the steps cannot be swapped.
 */
#include "forceCollisionsUniformSphere.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pickGridScale.h"

// One pass, in which cells[c - 1] is the cell being filled, open says its end is still unknown and
// seeking that its middle is. Example, with h for home and o for other: keys 9h 9h 9o 7o 5h 0 give
// {0, 2, 3} and {4, 5, 5}, and the result is 2. The run of 7 begins with a non-home entry and
// makes no cell.
size_t groupCollisionCells(const gridHashEntry* sorted, size_t count, collisionCellRecord* cells) {
    size_t c = 0;
    // If the first key is 0, all are, because the greatest comes first; no run then begins and the
    // result is 0.
    uint64_t previous = 0;
    bool open = false, seeking = false;
    size_t j = 0;
    for (; j < count; ++j) {
        const gridHashEntry& e = sorted[j];
        bool home = e.cellType == e.homeCellType;
        if (e.key != previous) {
            if (open) {
                cells[c - 1].end = j;
                // The run had home entries only, so middle equals end and the second range is
                // empty.
                if (seeking) cells[c - 1].middle = j;
                open = seeking = false;
            }
            // Tested after the open cell is closed, so the last cell before the unused entries
            // still gets its end.
            if (e.key == 0) return c;
            // Home is checked for a new cell only at the first entry of a run, so a home entry
            // further on cannot open one.
            if (home) {
                cells[c].start = j;
                ++c;
                open = seeking = true;
            }
        } else if (seeking && !home) {
            cells[c - 1].middle = j;
            seeking = false;
        }
        previous = e.key;
    }
    // Reached with an open cell when the table has no unused entry at its end to close the last
    // run.
    if (open) {
        cells[c - 1].end = count;
        if (seeking) cells[c - 1].middle = count;
    }
    return c;
}

forceCollisionsUniformSphere::forceCollisionsUniformSphere(
    const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
    cl_ulong maxJacobianEntries, cl_device_id device, cl_mem positionBuffer, const float* radius,
    float collisionConstant, float boundingFactor, float cellFactor, cl_int gridScale)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant),
      device(device) {
    // Eight entries per mass and no missed pair hold only within these bounds.
    if (!(double(boundingFactor) >= std::sqrt(2.0) && 2.0 * boundingFactor < cellFactor)) {
        // The negated test also rejects NaN factors. The defaults pass, as 1.5 is above 1.414 and
        // 2 * 1.5 = 3 is below 5; a bounding factor of 2.5 with cell factor 5 fails, because the
        // second bound is strict.
        std::fprintf(stderr,
                     "forceCollisionsUniformSphere::forceCollisionsUniformSphere(): bounding "
                     "factor %g and cell factor %g must satisfy sqrt(2) <= bounding factor and "
                     "2 * bounding factor < cell factor\n",
                     boundingFactor, cellFactor);
        std::exit(1);
    }
    forceSlots = 8;  // one per grid entry of a mass

    massRadius = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, radius, "clCreateBuffer (massRadius)",
                              "clEnqueueWriteBuffer (massRadius)");
    std::vector<float> bounding(n);
    for (cl_ulong i = 0; i < n; ++i)
        bounding[i] = radius[i] * boundingFactor;
    boundingRadius = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, bounding.data(),
                                  "clCreateBuffer(boundingRadius)", "clEnqueueWriteBuffer (boundingRadius)");

    hostPositionHash.assign(forceSlots * n, gridHashEntry{});
    positionHash = uploadBuffer(CL_MEM_READ_WRITE, sizeof(gridHashEntry) * hostPositionHash.size(),
                                hostPositionHash.data(), "clCreateBuffer (positionHash)",
                                "clEnqueueWriteBuffer (positionHash)");
    // n records are enough: each cell starts with a home entry, and a mass has just one.
    hostCollisionCell.assign(n, collisionCellRecord{});
    collisionCell = uploadBuffer(CL_MEM_READ_WRITE, sizeof(collisionCellRecord) * n, hostCollisionCell.data(),
                                 "clCreateBuffer (collisionCell)", "clEnqueueWriteBuffer (collisionCell)");

    createForceBuffer();
    fZero.assign(forceSlots * n, cl_float4{{0, 0, 0, 0}});

    const cl_int4 hashWeights = gridHashWeights(gridScale);
    const cl_float4 cellSize = gridCellSize(radius, n, cellFactor);

    loadProgram(device, "forceCollisionsUniformSphere.cl");
    hashKernel = createLaunch(device, "calculateHashedGrid", "clCreateKernel (clKernelGetHash)", massCount);
    setKernelArgs(hashKernel.kernel, "clSetKernelArg (clKernelGetHash)", hashWeights, cellSize, massCount,
                  positionBuffer, boundingRadius, positionHash);

    // Created without a global size, because the number of cells changes with every evaluation.
    collisionKernel.kernel = createKernel("applyCollisions", "clCreateKernel (clKernelCollision)");
    // The second massCount, argument 2, only holds the place of the cell count that
    // calculateForce() sets before each launch.
    setKernelArgs(collisionKernel.kernel, "clSetKernelArg (clKernelCollision)", collisionConstant, massCount,
                  massCount, collisionCell, positionHash, massRadius, positionBuffer, forceBuffer);
}

void forceCollisionsUniformSphere::calculateForce() {
    size_t entries = hostPositionHash.size();
    checkError(enqueueKernel(hashKernel), "clEnqueueNDRangeKernel (clKernelGetHash)");
    readBuffer(positionHash, sizeof(gridHashEntry) * entries, hostPositionHash.data(),
               "clEnqueueReadBuffer (positionHash)");
    // The comparison looks at the key alone, so home entries lead their run only if the device
    // wrote them first and the sort is stable. An unstable sort could put another entry in front,
    // and the whole run would be dropped.
    std::stable_sort(hostPositionHash.begin(), hostPositionHash.end(), hashGreater);
    cl_ulong cells = groupCollisionCells(hostPositionHash.data(), entries, hostCollisionCell.data());
    writeBuffer(positionHash, sizeof(gridHashEntry) * entries, hostPositionHash.data(),
                "clEnqueueWriteBuffer (positionHash)");
    // All n records are sent, but only the first `cells` belong to this evaluation; the rest are
    // left from earlier ones.
    writeBuffer(collisionCell, sizeof(collisionCellRecord) * hostCollisionCell.size(),
                hostCollisionCell.data(), "clEnqueueWriteBuffer (collisionCell)");
    // Runs without a cell get no work item, so their slots would otherwise keep forces from an
    // earlier evaluation.
    writeBuffer(forceBuffer, sizeof(cl_float4) * fZero.size(), fZero.data(), "clEnqueueWriteBuffer (fZero)");
    // Rounding can make the global size larger than the number of cells, so the exact count is
    // passed as an argument too.
    collisionKernel.globalSize = roundUpGlobalSize(device, collisionKernel.kernel, cells);
    checkError(clSetKernelArg(collisionKernel.kernel, 2, sizeof(cl_ulong), &cells),
               "clSetKernelArg (numCollisionCells)");
    launchKernel(collisionKernel, "clEnqueueNDRangeKernel");
}

const char* forceCollisionsUniformSphere::name() const {
    return "Force UVSD Spherical Collision";
}

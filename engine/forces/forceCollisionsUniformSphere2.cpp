/*
 * Finds sphere collisions with a hashed grid that is built and searched on the device, without
 * reading entries back to the host. Each mass has one (key, index) pair; an evaluation hashes the
 * positions, sorts the pairs by key, records where each bucket starts and ends, and then runs the
 * collision kernel over those ranges. Both public evaluations share buildCollisionGrid() and
 * differ only in the kernels launched after it. Buffers and arguments are bound once in the
 * constructor, so the evaluations depend on those handles staying the same.
 */
#include "forceCollisionsUniformSphere2.h"

#include <cstdio>
#include <cstdlib>

#include "pickGridScale.h"

// A request below minimumHashCells is raised to it. Everything after the initializer list uses
// numCells, so the tables, the scale and the kernels agree on one bucket count.
forceCollisionsUniformSphere2::forceCollisionsUniformSphere2(const std::string& openCLDirectory,
                                                             cl_context context, cl_command_queue queue,
                                                             cl_ulong n, cl_ulong maxJacobianEntries,
                                                             cl_device_id device, cl_mem positionBuffer,
                                                             const float* radius, float collisionConstant,
                                                             float cellFactor, cl_uint requestedCells)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant),
      numCells(requestedCells < minimumHashCells ? minimumHashCells : requestedCells) {
    // A negative result means no scale was found for this number of buckets.
    gridScale = pickGridScale(numCells);
    if (gridScale < 0) {
        // The kernels visit each distinct bucket once, so shared buckets cost only speed.
        gridScale = firstGridScale;
        // Only a notice: construction goes on with the fallback scale.
        std::fprintf(stderr,
                     "forceCollisionsUniformSphere2::forceCollisionsUniformSphere2(): using grid "
                     "scale %d for %u hash cells\n",
                     gridScale, numCells);
    }

    forceSlots = 1;
    massRadius = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, radius, "clCreateBuffer (massRadius)",
                              "clEnqueueWriteBuffer (massRadius)");

    std::vector<hashPair> hostPairs(n);  // (0, i) for the first upload
    for (cl_ulong i = 0; i < n; ++i)
        hostPairs[i] = hashPair{0, cl_uint(i)};
    positionHash = uploadBuffer(CL_MEM_READ_WRITE, sizeof(hashPair) * n, hostPairs.data(),
                                "clCreateBuffer (positionHash)", "clEnqueueWriteBuffer (positionHash)");

    // Every bucket starts out marked as empty. The vector serves as the initial content of both
    // tables, which have one cl_uint per bucket.
    const std::vector<cl_uint> emptyCellTable(numCells, emptyCell);
    size_t tableBytes = sizeof(cl_uint) * numCells;
    clCollisionCellStart =
        uploadBuffer(CL_MEM_READ_WRITE, tableBytes, emptyCellTable.data(),
                     "clCreateBuffer (clCollisionCellStart)", "clEnqueueWriteBuffer (clCollisionCellStart)");
    clCollisionCellEnd =
        uploadBuffer(CL_MEM_READ_WRITE, tableBytes, emptyCellTable.data(),
                     "clCreateBuffer (clCollisionCellEnd)", "clEnqueueWriteBuffer (clCollisionCellEnd)");

    createForceBuffer();
    setupCappedJacobian();
    if (hasJacobianTables())
        flushAndFinish("clFlush (after clEnqueueWriteBuffer)", "clFinish (after clEnqueueWriteBuffer)");

    // The hash kernel and the collision kernels must get the same weights, cell size and bucket
    // count. If they differed, a search would look in other buckets than the ones the masses were
    // filed under.
    const cl_int4 hashWeights = gridHashWeights(gridScale);
    const cl_float4 cellSize = gridCellSize(radius, n, cellFactor);

    loadProgram(device, "forceCollisionsUniformSphere2.cl");
    hashKernel =
        createLaunch(device, "calculateHashedPosition", "clCreateKernel (clKernelGetHash)", massCount);
    setKernelArgs(hashKernel.kernel, "clSetKernelArg (clKernelGetHash)", hashWeights, cellSize, numCells,
                  massCount, positionBuffer, positionHash);

    sorter.reset(new keyValueSort(openCLDirectory, device, context, queue, keyValueSort::variantFor(device),
                                  cl_uint(n)));
    // The sorter works on the buffer the hash kernel writes and the later kernels read, so its
    // result has to end up in positionHash.
    sorter->setPairs(positionHash, cl_uint(n));

    boundsKernel = createLaunch(device, "findCellBounds", "clCreateKernel (clKernelGetBounds)", massCount);
    // Argument 2 is left out here, because its size depends on the work-group multiple, which is
    // asked of the finished kernel below. CL_SUCCESS is 0, so the combined status is non-zero
    // exactly when one of the calls failed.
    cl_int status = clServices::setKernelArg(boundsKernel.kernel, 0, positionHash);
    status |= clServices::setKernelArg(boundsKernel.kernel, 1, massCount);
    status |= clServices::setKernelArg(boundsKernel.kernel, 3, clCollisionCellStart);
    status |= clServices::setKernelArg(boundsKernel.kernel, 4, clCollisionCellEnd);
    checkError(status, "clSetKernelArg (clKernelGetBounds, nonlocal)");
    boundsLocalSize = workGroupMultiple(device, boundsKernel.kernel);
    // Zero is not a valid local size, while 1 divides any global size.
    if (boundsLocalSize == 0) boundsLocalSize = 1;
    // A null pointer with a size reserves local memory for each work group. With a local size of
    // 64 this is 65 values, or 260 bytes. The size belongs to boundsLocalSize, so a change to one
    // needs a change to the other.
    checkError(clSetKernelArg(boundsKernel.kernel, 2, sizeof(cl_uint) * (boundsLocalSize + 1), nullptr),
               "clSetKernelArg (clKernelGetBounds, local)");

    collisionKernel =
        createLaunch(device, "applyCollisions", "clCreateKernel (clKernelCollision)", massCount);
    setKernelArgs(collisionKernel.kernel, "clSetKernelArg (clKernelCollision)", collisionConstant,
                  hashWeights, cellSize, numCells, massCount, clCollisionCellStart, clCollisionCellEnd,
                  positionHash, massRadius, positionBuffer, forceBuffer);

    if (hasJacobianTables()) {
        // Scratch space shared by the next two kernels, with jacobianEntries 64-bit values per
        // mass: 1,000 masses with 16 entries take 128,000 bytes.
        partnerCandidates = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_ulong) * massCount * jacobianEntries,
                                         "clCreateBuffer (partnerCandidates)");
        jacobianKernel = createLaunch(device, "applyCollisionsAndJacobian",
                                      "clCreateKernel (clKernelCollisionJacobian)", massCount);
        setKernelArgs(jacobianKernel.kernel, "clSetKernelArg (clKernelCollisionJacobian)", collisionConstant,
                      hashWeights, cellSize, numCells, massCount, clCollisionCellStart, clCollisionCellEnd,
                      positionHash, massRadius, positionBuffer, forceBuffer, j_PosX, j_PosY, j_PosZ,
                      interactionParticleIndex, numInteractions, jacobianEntries, partnerCandidates);
        partnersKernel =
            createLaunch(device, "keepMutualPartners", "clCreateKernel (keepMutualPartners)", massCount);
        // Neither the force buffer nor the grid is bound here; this pass works from the
        // candidates, the positions and the Jacobian tables alone.
        setKernelArgs(partnersKernel.kernel, "clSetKernelArg (keepMutualPartners)", collisionConstant,
                      massCount, positionBuffer, partnerCandidates, j_PosX, j_PosY, j_PosZ,
                      interactionParticleIndex, numInteractions, jacobianEntries);
    }
}

// Must run before either collision kernel whenever positions have changed, since the bucket tables
// describe only the positions last hashed.
void forceCollisionsUniformSphere2::buildCollisionGrid() {
    // Writes the pairs afresh each time, because the previous sort left them in key order.
    checkError(enqueueKernel(hashKernel), "clEnqueueNDRangeKernel (clKernelGetHash)");
    // Brings equal keys together, so that a bucket can be described by one start and one end.
    sorter->sort();
    // A fill waits for nothing and reads no host memory.
    const cl_uint empty = emptyCell;
    // Has to come before the bounds kernel, whose results it would otherwise erase. Only the start
    // table is reset; the end of an empty bucket may be left from an earlier evaluation, so
    // emptiness must be judged by the start.
    checkError(clEnqueueFillBuffer(queue, clCollisionCellStart, &empty, sizeof(empty), 0,
                                   sizeof(cl_uint) * numCells, 0, nullptr, nullptr),
               "clEnqueueFillBuffer (clCollisionCellStart)");
    // The local size is given explicitly because the kernel's local memory was sized for it.
    // OpenCL 1.x also requires the global size to be a multiple of it.
    checkError(clEnqueueNDRangeKernel(queue, boundsKernel.kernel, 1, nullptr, &boundsKernel.globalSize,
                                      &boundsLocalSize, 0, nullptr, nullptr),
               "clEnqueueNDRangeKernel (clKernelGetBounds)");
}

void forceCollisionsUniformSphere2::calculateForce() {
    buildCollisionGrid();
    launchKernel(collisionKernel, "clEnqueueNDRangeKernel (clKernelCollision)");
}

void forceCollisionsUniformSphere2::calculateForceAndJacobian() {
    // The Jacobian and partner kernels were created under this same condition, so without tables
    // only the force kernel can run.
    if (!hasJacobianTables()) {
        calculateForce();
        return;
    }
    buildCollisionGrid();
    // This kernel is bound to the force buffer too, so collisionKernel is not launched on this
    // path.
    launchKernel(jacobianKernel, "clEnqueueNDRangeKernel (clKernelCollisionJacobian)");
    // Runs second because it takes partnerCandidates and the tables as the Jacobian kernel left
    // them. In the other order it would work on the previous evaluation's data.
    launchKernel(partnersKernel, "clEnqueueNDRangeKernel (keepMutualPartners)");
}

const char* forceCollisionsUniformSphere2::name() const {
    return "Force UVSD2 Spherical Collision";
}

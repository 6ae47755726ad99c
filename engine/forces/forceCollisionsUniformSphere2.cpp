#include "forceCollisionsUniformSphere2.h"

#include <cstdio>
#include <cstdlib>

#include "pickGridScale.h"

forceCollisionsUniformSphere2::forceCollisionsUniformSphere2(
    const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
    cl_ulong maxJacobianEntries, cl_platform_id /*platform: the sort needs only the queue*/,
    cl_device_id device, cl_mem positionBuffer, const float* radius, float collisionConstant,
    float cellFactor, cl_uint requestedCells)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant),
      numCells(requestedCells < 1049 ? 1049 : requestedCells) {
    gridScale = pickGridScale(numCells);
    if (gridScale < 0) {
        // The kernels visit each distinct bucket once, so shared buckets cost only speed.
        gridScale = 3877;
        std::fprintf(stderr,
                     "forceCollisionsUniformSphere2::forceCollisionsUniformSphere2(): using grid "
                     "scale %d for %u hash cells\n",
                     gridScale, numCells);
    }

    forceSlots = 1;
    massRadius = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, radius, "clCreateBuffer (massRadius)",
                              "clEnqueueWriteBuffer (massRadius)");

    hostPairs.resize(n);
    for (cl_ulong i = 0; i < n; ++i)
        hostPairs[i] = hashPair{0, cl_uint(i)};
    positionHash = uploadBuffer(CL_MEM_READ_WRITE, sizeof(hashPair) * n, hostPairs.data(),
                                "clCreateBuffer (positionHash)", "clEnqueueWriteBuffer (positionHash)");

    emptyCellTable.assign(numCells, 0xFFFFFFFFu);
    size_t tableBytes = sizeof(cl_uint) * numCells;
    clCollisionCellStart =
        uploadBuffer(CL_MEM_READ_WRITE, tableBytes, emptyCellTable.data(),
                     "clCreateBuffer (clCollisionCellStart)", "clEnqueueWriteBuffer (clCollisionCellStart)");
    clCollisionCellEnd =
        uploadBuffer(CL_MEM_READ_WRITE, tableBytes, emptyCellTable.data(),
                     "clCreateBuffer (clCollisionCellEnd)", "clEnqueueWriteBuffer (clCollisionCellEnd)");

    createForceBuffer();
    setupCappedJacobian();
    if (jacobianAllocated)
        flushAndFinish("clFlush (after clEnqueueWriteBuffer)", "clFinish (after clEnqueueWriteBuffer)");

    const cl_int4 hashWeights = gridHashWeights(gridScale);
    const cl_float4 cellSize = gridCellSize(radius, n, cellFactor);

    loadProgram(device, "forceCollisionsUniformSphere2.cl");
    hashKernel = createKernel("calculateHashedPosition", "clCreateKernel (clKernelGetHash)");
    setKernelArgs(hashKernel, "clSetKernelArg (clKernelGetHash)", hashWeights, cellSize, numCells, massCount,
                  positionBuffer, positionHash);
    hashGlobalSize = roundUpGlobalSize(device, hashKernel, massCount);

    sorter.reset(new keyValueSort(openCLDirectory, device, context, queue, keyValueSort::variantFor(device),
                                  cl_uint(n)));
    sorter->setPairs(positionHash, cl_uint(n));

    boundsKernel = createKernel("findCellBounds", "clCreateKernel (clKernelGetBounds)");
    cl_int status = clSetKernelArg(boundsKernel, 0, sizeof(cl_mem), &positionHash);
    status |= clSetKernelArg(boundsKernel, 1, sizeof(cl_ulong), &massCount);
    status |= clSetKernelArg(boundsKernel, 3, sizeof(cl_mem), &clCollisionCellStart);
    status |= clSetKernelArg(boundsKernel, 4, sizeof(cl_mem), &clCollisionCellEnd);
    checkError(status, "clSetKernelArg (clKernelGetBounds, nonlocal)");
    boundsGlobalSize = roundUpGlobalSize(device, boundsKernel, massCount);
    boundsLocalSize = workGroupMultiple(device, boundsKernel);
    if (boundsLocalSize == 0) boundsLocalSize = 1;
    checkError(clSetKernelArg(boundsKernel, 2, sizeof(cl_uint) * (boundsLocalSize + 1), nullptr),
               "clSetKernelArg (clKernelGetBounds, local)");

    collisionKernel = createKernel("applyCollisions", "clCreateKernel (clKernelCollision)");
    setKernelArgs(collisionKernel, "clSetKernelArg (clKernelCollision)", collisionConstant, hashWeights,
                  cellSize, numCells, massCount, clCollisionCellStart, clCollisionCellEnd, positionHash,
                  massRadius, positionBuffer, forceBuffer);
    collisionGlobalSize = roundUpGlobalSize(device, collisionKernel, massCount);

    if (jacobianAllocated) {
        partnerCandidates = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_ulong) * massCount * jacobianEntries,
                                         "clCreateBuffer (partnerCandidates)");
        jacobianKernel =
            createKernel("applyCollisionsAndJacobian", "clCreateKernel (clKernelCollisionJacobian)");
        setKernelArgs(jacobianKernel, "clSetKernelArg (clKernelCollisionJacobian)", collisionConstant,
                      hashWeights, cellSize, numCells, massCount, clCollisionCellStart, clCollisionCellEnd,
                      positionHash, massRadius, positionBuffer, forceBuffer, j_PosX, j_PosY, j_PosZ,
                      interactionParticleIndex, numInteractions, jacobianEntries, partnerCandidates);
        jacobianGlobalSize = roundUpGlobalSize(device, jacobianKernel, massCount);
        partnersKernel = createKernel("keepMutualPartners", "clCreateKernel (clKernelPartners)");
        setKernelArgs(partnersKernel, "clSetKernelArg (clKernelPartners)", collisionConstant, massCount,
                      positionBuffer, partnerCandidates, j_PosX, j_PosY, j_PosZ, interactionParticleIndex,
                      numInteractions, jacobianEntries);
        partnersGlobalSize = roundUpGlobalSize(device, partnersKernel, massCount);
    }
}

forceCollisionsUniformSphere2::~forceCollisionsUniformSphere2() {
    sorter.reset();
    if (hashKernel) clReleaseKernel(hashKernel);
    if (boundsKernel) clReleaseKernel(boundsKernel);
    if (collisionKernel) clReleaseKernel(collisionKernel);
    if (jacobianKernel) clReleaseKernel(jacobianKernel);
    if (partnersKernel) clReleaseKernel(partnersKernel);
    if (partnerCandidates) clReleaseMemObject(partnerCandidates);
    if (massRadius) clReleaseMemObject(massRadius);
    if (positionHash) clReleaseMemObject(positionHash);
    if (clCollisionCellStart) clReleaseMemObject(clCollisionCellStart);
    if (clCollisionCellEnd) clReleaseMemObject(clCollisionCellEnd);
}

void forceCollisionsUniformSphere2::buildCollisionGrid() {
    checkError(enqueueKernel(hashKernel, hashGlobalSize), "clEnqueueNDRangeKernel (clKernelGetHash)");
    sorter->sort();
    writeBuffer(clCollisionCellStart, sizeof(cl_uint) * numCells, emptyCellTable.data(),
                "clEnqueueWriteBuffer (clCollisionCellStart)");
    size_t global = boundsGlobalSize, local = boundsLocalSize;
    checkError(clEnqueueNDRangeKernel(queue, boundsKernel, 1, nullptr, &global, &local, 0, nullptr, nullptr),
               "clEnqueueNDRangeKernel (clKernelGetBounds)");
}

void forceCollisionsUniformSphere2::calculateForce() {
    buildCollisionGrid();
    launchKernel(collisionKernel, collisionGlobalSize, "clEnqueueNDRangeKernel (clKernelCollision)");
}

void forceCollisionsUniformSphere2::calculateForceAndJacobian() {
    if (!jacobianAllocated) {
        calculateForce();
        return;
    }
    buildCollisionGrid();
    launchKernel(jacobianKernel, jacobianGlobalSize, "clEnqueueNDRangeKernel (clKernelCollisionJacobian)");
    launchKernel(partnersKernel, partnersGlobalSize, "clEnqueueNDRangeKernel (clKernelPartners)");
}

const char* forceCollisionsUniformSphere2::name() const {
    return "Force UVSD2 Spherical Collision";
}

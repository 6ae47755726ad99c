/*
 * Computes one drag coefficient per mass on the host, uploads the coefficients, and lets a kernel
 * turn velocities into forces at each evaluation. The derivative of this force does not depend on
 * the state, so the constructor fills the velocity tables once and the Jacobian evaluation has
 * only the force left to do.
 */
#include "forceMassDamping.h"

#include <vector>

forceMassDamping::forceMassDamping(const std::string& openCLDirectory, cl_context context,
                                   cl_command_queue queue, cl_ulong n, cl_ulong maxJacobianEntries,
                                   cl_device_id device, cl_mem velocityBuffer, const float* mass,
                                   const float* damping)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true) {
    forceSlots = 1;
    createForceBuffer();
    // A mass's drag depends on its own velocity alone, so one entry per mass, the mass itself, is
    // enough.
    jacobianEntries = 1;
    setupJacobian();

    std::vector<float> drag(n);
    for (cl_ulong i = 0; i < n; ++i)
        drag[i] = mass[i] * damping[i];
    clMassDragConstant =
        uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, drag.data(), "clCreateBuffer (clMassDragConstant)",
                     "clEnqueueWriteBuffer (clMassDragConstant)");

    if (hasJacobianTables()) {
        std::vector<cl_ulong> count(n, 1), index(n);
        std::vector<cl_float4> velX(n), velY(n), velZ(n);
        // With a single entry per mass, element i of each table belongs to mass i. A drag of 2
        // gives the rows (-2, 0, 0), (0, -2, 0) and (0, 0, -2); the fourth component is zero.
        for (cl_ulong i = 0; i < n; ++i) {
            index[i] = i;
            velX[i] = cl_float4{{-drag[i], 0, 0, 0}};
            velY[i] = cl_float4{{0, -drag[i], 0, 0}};
            velZ[i] = cl_float4{{0, 0, -drag[i], 0}};
        }
        writeBuffer(numInteractions, sizeof(cl_ulong) * n, count.data(),
                    "clEnqueueWriteBuffer (numInteractions)");
        writeBuffer(interactionParticleIndex, sizeof(cl_ulong) * n, index.data(),
                    "clEnqueueWriteBuffer (interactionIndex)");
        writeBuffer(j_VelX, sizeof(cl_float4) * n, velX.data(), "clEnqueueWriteBuffer (j_VelX)");
        writeBuffer(j_VelY, sizeof(cl_float4) * n, velY.data(), "clEnqueueWriteBuffer (j_VelY)");
        writeBuffer(j_VelZ, sizeof(cl_float4) * n, velZ.data(), "clEnqueueWriteBuffer (j_VelZ)");
    }

    loadProgram(device, "forceMassDamping.cl");
    dragKernel = createLaunch(device, "calculateDragForce", "clCreateKernel", massCount);
    setKernelArgs(dragKernel.kernel, "clSetKernelArg", clMassDragConstant, velocityBuffer, forceBuffer,
                  massCount);
}

void forceMassDamping::calculateForce() {
    launchKernel(dragKernel, "clEnqueueNDRangeKernel");
}

void forceMassDamping::calculateForceAndJacobian() {
    // The velocity blocks from construction stay valid as long as nothing else writes to those
    // tables.
    calculateForce();
}

const char* forceMassDamping::name() const {
    return "Force Mass Damping";
}

#include "forceCollisionsBruteSphere.h"

#include <vector>

forceCollisionsBruteSphere::forceCollisionsBruteSphere(const std::string& openCLDirectory, cl_context context,
                                                       cl_command_queue queue, cl_ulong n,
                                                       cl_ulong maxJacobianEntries, cl_device_id device,
                                                       cl_mem positionBuffer, const float* radius,
                                                       float collisionConstant)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant) {
    forceSlots = 1;
    createForceBuffer();
    jacobianEntries = this->maxJacobianEntries;
    setupJacobian();
    const cl_ulong W = jacobianEntries;
    if (jacobianAllocated) {
        const std::vector<cl_ulong> count(n, 1);
        std::vector<cl_ulong> index(W * n, 0);
        for (cl_ulong i = 0; i < n; ++i)
            index[i] = i;
        writeBuffer(numInteractions, sizeof(cl_ulong) * n, count.data(),
                    "clEnqueueWriteBuffer (numInteractions)");
        writeBuffer(interactionParticleIndex, sizeof(cl_ulong) * W * n, index.data(),
                    "clEnqueueWriteBuffer (interactionParticleIndex)");
    }

    loadProgram(device, "forceCollisionsBruteSphere.cl");
    clRadius = createBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, "clCreateBuffer");
    writeBuffer(clRadius, sizeof(float) * n, radius, "clEnqueueWriteBuffer");

    forceKernel = createKernel("applySphericalCollisions", "clCreateKernel");
    setKernelArgs(forceKernel, "clSetKernelArg", collisionConstant, massCount, clRadius, positionBuffer,
                  forceBuffer);
    forceGlobalSize = roundUpGlobalSize(device, forceKernel, massCount);
    if (!jacobianAllocated) return;
    // The Jacobian kernel also takes W, the number of entries per mass it fills.
    jacobianKernel =
        createKernel("applySphericalCollisionsAndJacobian", "clCreateKernel (clKernelCollisionJacobian)");
    setKernelArgs(jacobianKernel, "clSetKernelArg (Jacobian)", collisionConstant, massCount, clRadius,
                  positionBuffer, forceBuffer, j_PosX, j_PosY, j_PosZ, interactionParticleIndex,
                  numInteractions, W);
    jacobianGlobalSize = roundUpGlobalSize(device, jacobianKernel, massCount);
}

forceCollisionsBruteSphere::~forceCollisionsBruteSphere() {
    if (forceKernel) clReleaseKernel(forceKernel);
    if (jacobianKernel) clReleaseKernel(jacobianKernel);
    if (clRadius) clReleaseMemObject(clRadius);
}

void forceCollisionsBruteSphere::calculateForce() {
    launchKernel(forceKernel, forceGlobalSize, "clEnqueueNDRangeKernel");
}

void forceCollisionsBruteSphere::calculateForceAndJacobian() {
    if (!jacobianAllocated) {
        calculateForce();
        return;
    }
    launchKernel(jacobianKernel, jacobianGlobalSize, "clEnqueueNDRangeKernel (Jacobian)");
}

const char* forceCollisionsBruteSphere::name() const {
    return "Force BF Spherical Collision";
}

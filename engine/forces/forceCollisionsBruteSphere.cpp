#include "forceCollisionsBruteSphere.h"

forceCollisionsBruteSphere::forceCollisionsBruteSphere(const std::string& openCLDirectory, cl_context context,
                                                       cl_command_queue queue, cl_ulong n,
                                                       cl_ulong maxJacobianEntries, cl_device_id device,
                                                       cl_mem positionBuffer, const float* radius,
                                                       float collisionConstant)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant) {
    forceSlots = 1;
    createForceBuffer();
    setupCappedJacobian();

    loadProgram(device, "forceCollisionsBruteSphere.cl");
    clRadius =
        uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, radius, "clCreateBuffer", "clEnqueueWriteBuffer");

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
                  numInteractions, jacobianEntries);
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

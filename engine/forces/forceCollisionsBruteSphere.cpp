/*
 * Binds two alternative kernels to the same radius, position and force buffers, one for forces
 * alone and one that also fills the Jacobian tables. All arguments are set once in the
 * constructor, so an evaluation is a single launch with no host work. The Jacobian kernel exists
 * only when the base class has tables, and both places that depend on it make the same test.
 */
#include "forceCollisionsBruteSphere.h"

forceCollisionsBruteSphere::forceCollisionsBruteSphere(const std::string& openCLDirectory, cl_context context,
                                                       cl_command_queue queue, cl_ulong n,
                                                       cl_ulong maxJacobianEntries, cl_device_id device,
                                                       cl_mem positionBuffer, const float* radius,
                                                       float collisionConstant)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true),
      collisionConstant(collisionConstant) {
    // The force buffer and the Jacobian tables must exist before the argument lists below, which
    // bind their handles.
    forceSlots = 1;
    createForceBuffer();
    setupCappedJacobian();

    loadProgram(device, "forceCollisionsBruteSphere.cl");
    clRadius =
        uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, radius, "clCreateBuffer", "clEnqueueWriteBuffer");

    forceKernel = createLaunch(device, "applySphericalCollisions", "clCreateKernel", massCount);
    setKernelArgs(forceKernel.kernel, "clSetKernelArg", collisionConstant, massCount, clRadius,
                  positionBuffer, forceBuffer);
    // Without tables jacobianKernel stays default-constructed and must not be launched.
    if (!hasJacobianTables()) return;
    // The Jacobian kernel also takes W, the number of entries per mass it fills.
    jacobianKernel = createLaunch(device, "applySphericalCollisionsAndJacobian",
                                  "clCreateKernel (clKernelCollisionJacobian)", massCount);
    setKernelArgs(jacobianKernel.kernel, "clSetKernelArg (Jacobian)", collisionConstant, massCount, clRadius,
                  positionBuffer, forceBuffer, j_PosX, j_PosY, j_PosZ, interactionParticleIndex,
                  numInteractions, jacobianEntries);
}

void forceCollisionsBruteSphere::calculateForce() {
    launchKernel(forceKernel, "clEnqueueNDRangeKernel");
}

void forceCollisionsBruteSphere::calculateForceAndJacobian() {
    if (!hasJacobianTables()) {
        calculateForce();
        return;
    }
    // This kernel is bound to forceBuffer as well, so it replaces the force kernel here and is not
    // run in addition to it.
    launchKernel(jacobianKernel, "clEnqueueNDRangeKernel (Jacobian)");
}

const char* forceCollisionsBruteSphere::name() const {
    return "Force BF Spherical Collision";
}

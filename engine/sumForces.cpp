/*
 * Sums the component forces into one per-mass buffer on the device and merges their Jacobian rows
 * into shared tables as wide as W. The constructor binds one launch per component, so an
 * evaluation just clears the targets and enqueues. A force-only evaluation runs the components and
 * then the adds; with the Jacobian, the table clears, the merges and the index pass follow. The
 * launches update the same buffers one after another, so the order of enqueueing matters.
 */
#include "sumForces.h"

#include <utility>

// The components' buffer handles are bound as kernel arguments here, so the components must be
// fully built beforehand and keep those buffers afterwards.
sumForces::sumForces(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                     cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                     const std::vector<genericForce*>& components)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true), components(components) {
    forceSlots = 1;
    jacobianEntries = 0;
    // Takes the widest component: widths 1, 4 and 0 give 4. If no component has a Jacobian, the
    // width stays 0.
    for (genericForce* component : components)
        if (component->getJacobianEntries() > jacobianEntries)
            jacobianEntries = component->getJacobianEntries();
    createForceBuffer();
    setupJacobian();
    // Read after setupJacobian so that W is the width it leaves, not the one requested above.
    const cl_ulong W = jacobianEntries;

    // One host array feeds the three uploads. With n = 3 and W = 4 it has 12 elements, 192 bytes,
    // while the counts need 24; with W = 0 it still has n elements for zeroForce.
    const std::vector<cl_float4> zeros(n * (W > 0 ? W : 1), cl_float4{});
    zeroForce = uploadBuffer(CL_MEM_READ_ONLY, sizeof(cl_float4) * n, zeros.data(), "clCreateBuffer (zeroForce)",
                             "clEnqueueWriteBuffer (zeroForce)");
    // OpenCL refuses a buffer of size zero, so the tables exist when W is positive.
    if (W > 0) {
        zeroJacobianRow =
            uploadBuffer(CL_MEM_READ_ONLY, sizeof(cl_float4) * n * W, zeros.data(), "clCreateBuffer (zeroJacobianRow)",
                         "clEnqueueWriteBuffer (zeroJacobianRow)");
        zeroJacobianInteractions =
            uploadBuffer(CL_MEM_READ_ONLY, sizeof(cl_ulong) * n, zeros.data(), "clCreateBuffer (zeroJacobianInteractions)",
                         "clEnqueueWriteBuffer (zeroJacobianInteractions)");
    }

    loadProgram(device, "sumForces.cl");

    for (genericForce* component : components) {
        clServices::launch add = createLaunch(device, "addForce", "clCreateKernel addForce", n);
        setKernelArgs(add.kernel, "clSetKernelArg addForce", forceBuffer, component->getForceBuffer(),
                      component->getForceSlots(), n);
        addForceKernels.push_back(std::move(add));
        // A component without a Jacobian gets its force launch but no merge launch.
        if (component->getJacobianEntries() == 0) continue;
        const jacobianBuffers c = component->getJacobianBuffers();
        clServices::launch merge = createLaunch(device, "addJacobian", "clCreateKernel addJacobian", n);
        setKernelArgs(merge.kernel, "clSetKernelArg addJacobian", j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY,
                      j_VelZ, interactionParticleIndex, numInteractions, c.j_PosX, c.j_PosY, c.j_PosZ,
                      c.j_VelX, c.j_VelY, c.j_VelZ, c.interactionParticleIndex, c.numInteractions, n, W);
        addJacobianKernels.push_back(std::move(merge));
    }
    if (W > 0) {
        fixIndexKernel = createLaunch(device, "setIndexJacobian", "clCreateKernel fixIndex", n);
        setKernelArgs(fixIndexKernel.kernel, "clSetKernelArg fixIndex", interactionParticleIndex,
                      numInteractions, W, n, j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ);
    }
}

const char* sumForces::name() const {
    return "Total Force";
}

// The pointer names a virtual method, so the call still reaches the component's own override.
void sumForces::evaluateComponents(void (genericForce::*evaluate)()) {
    for (genericForce* component : components)
        (component->*evaluate)();
    addForces();
}

void sumForces::calculateForce() {
    evaluateComponents(&genericForce::calculateForce);
}

void sumForces::addForces() {
    // The adds accumulate, so without this clear the previous evaluation's total would remain in
    // the sum.
    cl_int status =
        clEnqueueCopyBuffer(queue, zeroForce, forceBuffer, 0, 0, sizeof(cl_float4) * massCount, 0, nullptr, nullptr);
    for (const clServices::launch& add : addForceKernels)
        status |= enqueueKernel(add);
    // CL_SUCCESS is 0, so the combined status is zero exactly when the copy and the launches were
    // all accepted.
    checkError(status, "calculateForce");
    // The device buffer has changed, so a host copy read earlier is out of date.
    hostForcesCurrent = false;
}

void sumForces::calculateForceAndJacobian() {
    evaluateComponents(&genericForce::calculateForceAndJacobian);
    const cl_ulong W = jacobianEntries;
    if (W == 0) return;
    cl_int status = CL_SUCCESS;
    for (cl_mem table : {j_PosX.get(), j_PosY.get(), j_PosZ.get(), j_VelX.get(), j_VelY.get(), j_VelZ.get()})
        status |=
            clEnqueueCopyBuffer(queue, zeroJacobianRow, table, 0, 0, sizeof(cl_float4) * massCount * W, 0, nullptr, nullptr);
    // The partner counts are cleared with the blocks, before the first merge, so that no row
    // starts from the previous evaluation's entries.
    status |= clEnqueueCopyBuffer(queue, zeroJacobianInteractions, numInteractions, 0, 0, sizeof(cl_ulong) * massCount, 0,
                                  nullptr, nullptr);
    for (const clServices::launch& merge : addJacobianKernels)
        status |= enqueueKernel(merge);
    checkError(status, "calculateJacobian");
    // Enqueued after the last merge, since it works on the finished rows.
    checkError(enqueueKernel(fixIndexKernel), "clEnqueueNDRangeKernel (fixIndex)");
}

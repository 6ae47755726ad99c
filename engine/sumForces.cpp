#include "sumForces.h"

sumForces::sumForces(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                     cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                     const std::vector<genericForce*>& components)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true), components(components) {
    forceSlots = 1;
    jacobianEntries = 0;
    for (genericForce* component : components)
        if (component->getJacobianEntries() > jacobianEntries)
            jacobianEntries = component->getJacobianEntries();
    createForceBuffer();
    setupJacobian();
    const cl_ulong W = jacobianEntries;

    const std::vector<cl_float4> zeros(n * (W > 0 ? W : 1), cl_float4{});
    zeroForce = uploadBuffer(CL_MEM_READ_ONLY, 16 * n, zeros.data(), "clCreateBuffer (zeroForce)",
                             "clEnqueueWriteBuffer (zeroForce)");
    if (W > 0) {
        zeroJacobianRow =
            uploadBuffer(CL_MEM_READ_ONLY, 16 * n * W, zeros.data(), "clCreateBuffer (zeroJacobianRow)",
                         "clEnqueueWriteBuffer (zeroJacobianRow)");
        zeroJacobianInteractions =
            uploadBuffer(CL_MEM_READ_ONLY, 8 * n, zeros.data(), "clCreateBuffer (zeroJacobianInteractions)",
                         "clEnqueueWriteBuffer (zeroJacobianInteractions)");
    }

    loadProgram(device, "sumForces.cl");

    for (genericForce* component : components) {
        cl_kernel add = createKernel("addForce", "clCreateKernel addForce");
        setKernelArgs(add, "clSetKernelArg addForce", forceBuffer, component->getForceBuffer(),
                      component->getForceSlots(), n);
        addForceKernels.push_back(add);
        addForceGlobalSizes.push_back(roundUpGlobalSize(device, add, n));
        if (component->getJacobianEntries() == 0) continue;
        const jacobianBuffers c = component->getJacobianBuffers();
        cl_kernel merge = createKernel("addJacobian", "clCreateKernel addJacobian");
        setKernelArgs(merge, "clSetKernelArg addJacobian", j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ,
                      interactionParticleIndex, numInteractions, c.j_PosX, c.j_PosY, c.j_PosZ, c.j_VelX,
                      c.j_VelY, c.j_VelZ, c.interactionParticleIndex, c.numInteractions, n, W);
        addJacobianKernels.push_back(merge);
        addJacobianGlobalSizes.push_back(roundUpGlobalSize(device, merge, n));
    }
    if (W > 0) {
        fixIndexKernel = createKernel("setIndexJacobian", "clCreateKernel fixIndex");
        setKernelArgs(fixIndexKernel, "clSetKernelArg fixIndex", interactionParticleIndex, numInteractions, W,
                      n, j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ);
        fixIndexGlobalSize = roundUpGlobalSize(device, fixIndexKernel, n);
    }
}

sumForces::~sumForces() {
    clReleaseMemObject(zeroForce);
    if (jacobianEntries > 0) {
        clReleaseMemObject(zeroJacobianRow);
        clReleaseMemObject(zeroJacobianInteractions);
        clReleaseKernel(fixIndexKernel);
    }
    for (cl_kernel kernel : addForceKernels)
        clReleaseKernel(kernel);
    for (cl_kernel kernel : addJacobianKernels)
        clReleaseKernel(kernel);
}

const char* sumForces::name() const {
    return "Total Force";
}

void sumForces::evaluateComponents(void (genericForce::*evaluate)()) {
    for (genericForce* component : components)
        (component->*evaluate)();
    addForces();
}

void sumForces::calculateForce() {
    evaluateComponents(&genericForce::calculateForce);
}

void sumForces::addForces() {
    cl_int status =
        clEnqueueCopyBuffer(queue, zeroForce, forceBuffer, 0, 0, 16 * massCount, 0, nullptr, nullptr);
    for (size_t c = 0; c < addForceKernels.size(); ++c)
        status |= enqueueKernel(addForceKernels[c], addForceGlobalSizes[c]);
    checkError(status, "calculateForce");
    hostForcesCurrent = false;
}

void sumForces::calculateForceAndJacobian() {
    evaluateComponents(&genericForce::calculateForceAndJacobian);
    const cl_ulong W = jacobianEntries;
    if (W == 0) return;
    cl_int status = CL_SUCCESS;
    for (cl_mem table : {j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ})
        status |=
            clEnqueueCopyBuffer(queue, zeroJacobianRow, table, 0, 0, 16 * massCount * W, 0, nullptr, nullptr);
    status |= clEnqueueCopyBuffer(queue, zeroJacobianInteractions, numInteractions, 0, 0, 8 * massCount, 0,
                                  nullptr, nullptr);
    for (size_t c = 0; c < addJacobianKernels.size(); ++c)
        status |= enqueueKernel(addJacobianKernels[c], addJacobianGlobalSizes[c]);
    checkError(status, "calculateJacobian");
    checkError(enqueueKernel(fixIndexKernel, fixIndexGlobalSize), "clEnqueueNDRangeKernel (fixIndex)");
}

// Base of every force: the force buffer, the optional Jacobian tables, a cached host copy and the
// force's OpenCL program. A plain genericForce is a complete force that is always zero.
//
// How a subclass uses it (its constructor, in this order):
//   genericForce(dir, context, queue, n, maxJacobianEntries, true);   // defer the force buffer
//   forceSlots = S;                  createForceBuffer();
//   jacobianEntries = W;             setupJacobian();    // may leave W = 0 (treated explicitly)
//   if (jacobianEntries > 0) writeBuffer(numInteractions, ..., "clEnqueueWriteBuffer (...)");
//   own = createBuffer(CL_MEM_READ_ONLY, bytes, "clCreateBuffer (clOwnData)");   // an owner
//   loadProgram(device, "forceX.cl");
//   forceLaunch = createLaunch(device, "calculateX", "clCreateKernel", massCount);
//   setKernelArgs(forceLaunch.kernel, "clSetKernelArg", own, velocityBuffer, forceBuffer, massCount);
// and its calculateForce() is launchKernel(forceLaunch, "clEnqueueNDRangeKernel"), which also
// marks the host copy stale. Groups of launches checked once use enqueueKernel and OR the
// statuses. Buffers, kernels and the program are owners, so no force releases anything by hand.
//
// Device layouts (mass i, n masses, W the Jacobian width, S the force slots; float4 vectors, w unused):
//   force buffer: n*S vectors, entry i*S + s; the force on mass i is the sum of its S entries.
//   j_PosX..j_VelZ: n*W vectors each, entry s*n + i; table X holds (dFx/dx_p, dFx/dy_p, dFx/dz_p)
//     for the partner p of that entry, likewise Y and Z; Pos tables for positions, Vel for velocities.
//   interactionParticleIndex: n*W cl_ulong partner indices, entry s*n + i; slot 0 is the mass itself.
//   numInteractions: n cl_ulong, the slots of mass i in use (at most W).
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

#include "clServices.h"

// The eight Jacobian handles in field order.
struct jacobianBuffers {
    cl_mem j_PosX, j_PosY, j_PosZ;
    cl_mem j_VelX, j_VelY, j_VelZ;
    cl_mem interactionParticleIndex;
    cl_mem numInteractions;
};

class genericForce : public clServices::bound<genericForce> {
  public:
    // openCLDirectory: directory of the kernel files; context, queue: borrowed, the queue in order;
    // n: number of masses; maxJacobianEntries: cap on the Jacobian width (limited to n);
    // deferForceBuffer: the subclass sets forceSlots and calls createForceBuffer itself.
    genericForce(const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
                 cl_ulong maxJacobianEntries, bool deferForceBuffer = false);
    virtual ~genericForce() = default;

    // Enqueue the forces (newtons) into the force buffer; the base does nothing.
    virtual void calculateForce();
    // Enqueue forces and, where the force has tables, its Jacobian; the base calls calculateForce.
    virtual void calculateForceAndJacobian();
    // Display name used in messages, dumps and checks.
    virtual const char* name() const;

    cl_mem getForceBuffer() const { return forceBuffer; }
    cl_ulong getForceSlots() const { return forceSlots; }
    cl_ulong getJacobianEntries() const { return jacobianEntries; }
    jacobianBuffers getJacobianBuffers() const;

    void writeForces();
    void readForces();

    bool hasNaN();
    float maxForce();
    std::string toString();
    bool saveForces(const std::string& fileName, bool append);

  protected:
    void createForceBuffer();
    void setupJacobian();
    // setupJacobian at the capped width, for a force whose kernel writes whole rows; until it
    // does, each mass's row holds only the mass itself (one slot in use, slot 0 its own index).
    void setupCappedJacobian();
    // Whether setupJacobian made the tables.
    bool hasJacobianTables() const { return numInteractions.get() != nullptr; }
    // The force slots for per-mass element-end counts: the largest count, at least 1.
    static cl_ulong slotsFor(const std::vector<cl_ulong>& counts);

    // Enqueue a launch; both mark the host copy stale.
    cl_int enqueueKernel(const clServices::launch& work);
    void launchKernel(const clServices::launch& work, const char* description);

    clServices::buffer forceBuffer;
    cl_ulong forceSlots = 1;
    clServices::buffer j_PosX, j_PosY, j_PosZ;
    clServices::buffer j_VelX, j_VelY, j_VelZ;
    clServices::buffer interactionParticleIndex;
    clServices::buffer numInteractions;
    cl_ulong jacobianEntries = 0;  // 0 when the force has no Jacobian tables
    std::vector<cl_float4> hostForces;
    bool hostForcesCurrent = false;
    cl_ulong massCount;
    cl_ulong maxJacobianEntries;
};

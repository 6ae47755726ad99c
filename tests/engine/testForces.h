// Test forces with known values and Jacobians, shared by the engine's device tests.
#pragma once

#include <map>
#include <vector>

#include "clTestContext.h"
#include "genericForce.h"
#include "testutil.h"

// One Jacobian block of the force on `mass` with respect to `partner`: jx[a][b] = dF_a/dx_b,
// jv[a][b] = dF_a/dv_b.
struct testBlock {
    cl_ulong mass, partner;
    float jx[3][3];
    float jv[3][3];
};

// Slot layout of a set of blocks: the mass itself in slot 0, further partners in order of first
// appearance; blocks naming the same pair add up.
struct slotTable {
    cl_ulong n = 0, width = 0;
    std::vector<std::vector<cl_ulong>> partners;  // per mass, slot order
    std::vector<cl_float4> px, py, pz, vx, vy, vz;
    std::vector<cl_ulong> index, count;

    slotTable(cl_ulong n, cl_ulong width, const std::vector<testBlock>& blocks)
        : n(n), width(width), partners(n) {
        for (cl_ulong i = 0; i < n; ++i)
            partners[i].push_back(i);
        for (const testBlock& b : blocks) {
            auto& list = partners[b.mass];
            bool known = false;
            for (cl_ulong p : list)
                known = known || p == b.partner;
            if (!known) list.push_back(b.partner);
        }
        for (auto* table : {&px, &py, &pz, &vx, &vy, &vz})
            table->assign(n * width, cl_float4{});
        index.assign(n * width, 0);
        count.assign(n, 0);
        for (cl_ulong i = 0; i < n; ++i) {
            count[i] = partners[i].size();
            for (cl_ulong s = 0; s < partners[i].size(); ++s)
                index[s * n + i] = partners[i][s];
        }
        std::vector<cl_float4>* pos[3] = {&px, &py, &pz};
        std::vector<cl_float4>* vel[3] = {&vx, &vy, &vz};
        for (const testBlock& b : blocks) {
            cl_ulong s = 0;
            while (partners[b.mass][s] != b.partner)
                ++s;
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c) {
                    (*pos[a])[s * n + b.mass].s[c] += b.jx[a][c];
                    (*vel[a])[s * n + b.mass].s[c] += b.jv[a][c];
                }
        }
    }
};

// A force whose force entries (n * slots, mass-major) and Jacobian are fixed on the host.
class tableForce : public genericForce {
  public:
    tableForce(const clTestContext& cl, cl_ulong n, cl_ulong cap, cl_ulong slots,
               const std::vector<cl_float4>& forces, cl_ulong width, const std::vector<testBlock>& blocks,
               const char* label = "Test Table Force",
               const std::string& directory = clTestContext::openCLDirectory())
        : genericForce(directory, cl.context, cl.queue, n, cap, true), label(label) {
        forceSlots = slots;
        createForceBuffer();
        if (!forces.empty()) {
            hostForces = forces;
            writeForces();
        }
        jacobianEntries = width;
        setupJacobian();
        if (hasJacobianTables()) {
            const slotTable t(n, jacobianEntries, blocks);
            const cl_mem tables[] = {j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ};
            const std::vector<cl_float4>* host[] = {&t.px, &t.py, &t.pz, &t.vx, &t.vy, &t.vz};
            for (int k = 0; k < 6; ++k)
                writeBuffer(tables[k], 16 * n * jacobianEntries, host[k]->data(), "test tables");
            writeBuffer(interactionParticleIndex, 8 * n * jacobianEntries, t.index.data(), "test index");
            writeBuffer(numInteractions, 8 * n, t.count.data(), "test counts");
        }
    }
    const char* name() const override { return label; }
    using genericForce::hasJacobianTables;
    using genericForce::hostForcesCurrent;
    using genericForce::maxJacobianEntries;

  protected:
    const char* label;
};

// A force linear in positions and velocities, computed on the device from its own tables:
// F_i = constant_i + sum over slots of Jx (x_p - x0_p) + Jv v_p (kernels/linearTestForce.cl).
class linearTestForce : public tableForce {
  public:
    linearTestForce(const clTestContext& cl, cl_ulong n, cl_ulong width,
                    const std::vector<cl_float4>& constant, const std::vector<testBlock>& blocks,
                    cl_mem position, cl_mem velocity, const std::vector<cl_float4>& reference)
        : tableForce(cl, n, 4, 1, {}, width, blocks, "Test Linear Force",
                     testutil::sourcePath("tests/engine/kernels")) {
        clConstant = createBuffer(CL_MEM_READ_ONLY, 16 * n, "clCreateBuffer (clConstant)");
        writeBuffer(clConstant, 16 * n, constant.data(), "clEnqueueWriteBuffer (clConstant)");
        clReference = createBuffer(CL_MEM_READ_ONLY, 16 * n, "clCreateBuffer (clReference)");
        writeBuffer(clReference, 16 * n, reference.data(), "clEnqueueWriteBuffer (clReference)");
        loadProgram(cl.device, "linearTestForce.cl");
        kernel = createLaunch(cl.device, "calculateLinearForce", "clCreateKernel", n);
        setKernelArgs(kernel.kernel, "clSetKernelArg", clConstant, clReference, position, velocity, j_PosX,
                      j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ, interactionParticleIndex, numInteractions,
                      forceBuffer, n);
    }
    void calculateForce() override { launchKernel(kernel, "clEnqueueNDRangeKernel"); }

  private:
    clServices::buffer clConstant, clReference;
    clServices::launch kernel;
};

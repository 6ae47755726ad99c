/*
 * Turns the spring list into records for the device and prepares two ways of evaluating it: forces
 * alone, or forces with the position Jacobian. The slots dealt in buildRecords set the force
 * buffer's size and also the place of each partner in the Jacobian tables, so both layouts follow
 * from one walk of the list. Index and velocity tables are filled once on the host, while the
 * position tables are refilled by two kernels in sequence.
 */
#include "forceSpringsCL.h"

std::vector<clSpringRecord> forceSpringsCL::buildRecords(const spring_node* springs, cl_ulong n,
                                                         float springDampingFactor,
                                                         std::vector<cl_ulong>& counts) {
    counts.assign(n, 0);
    std::vector<clSpringRecord> records;
    for (const spring_node* s = springs; s; s = s->next) {
        clSpringRecord r{};
        r.massA = s->mass1->index;
        r.massB = s->mass2->index;
        // Taking the count and then raising it gives each end its own slot, even when both ends
        // name the same mass: a fresh mass would get slots 0 and 1.
        r.slotA = counts[r.massA]++;
        r.slotB = counts[r.massB]++;
        r.restLength = static_cast<float>(s->rest_length);
        r.springConstant = static_cast<float>(s->spring_constant);
        r.dampingCoefficient = r.springConstant * springDampingFactor;
        records.push_back(r);
    }
    return records;
}

forceSpringsCL::forceSpringsCL(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                               cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                               cl_mem positionBuffer, cl_mem velocityBuffer, const spring_node* springs,
                               float springDampingFactor)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true) {
    std::vector<cl_ulong> counts;
    const std::vector<clSpringRecord> records = buildRecords(springs, n, springDampingFactor, counts);
    numSprings = records.size();
    forceSlots = slotsFor(counts);
    createForceBuffer();
    // With no springs there is nothing to upload, and the Jacobian set-up below is skipped too.
    if (numSprings == 0) return;

    clSpring = uploadBuffer(CL_MEM_READ_ONLY, sizeof(clSpringRecord) * numSprings, records.data(),
                            "clCreateBuffer", "clEnqueueWriteBuffer (clSpring/spring)");
    loadProgram(device, "forceSprings.cl");
    // The kernels also take the slot count, to find entry (mass, slot) of the force buffer.
    forceKernel = createLaunch(device, "calculateSpringForce", "clCreateKernel", numSprings);
    setKernelArgs(forceKernel.kernel, "clSetKernelArg", clSpring, positionBuffer, velocityBuffer, forceBuffer,
                  massCount, numSprings, forceSlots);

    jacobianEntries = forceSlots + 1;
    setupJacobian();
    // Without tables the object stays usable: the force kernel is already bound, and
    // calculateForceAndJacobian falls back on it.
    if (!hasJacobianTables()) return;

    const cl_ulong W = jacobianEntries;
    std::vector<cl_ulong> used(n);
    // One more than the spring ends, for the mass's own entry: a mass with two ends uses 3 of its
    // W entries and the rest stay zero.
    for (cl_ulong m = 0; m < n; ++m)
        used[m] = counts[m] + 1;
    writeBuffer(numInteractions, sizeof(cl_ulong) * n, used.data(), "clEnqueueWriteBuffer (numInteractions)");

    std::vector<cl_ulong> index(W * n, 0);
    std::vector<cl_float4> velX(W * n, cl_float4{}), velY(W * n, cl_float4{}), velZ(W * n, cl_float4{});
    // Tables are stored entry by entry, entry e of mass m at e * n + m, so the first n elements
    // are the self entries.
    for (cl_ulong m = 0; m < n; ++m)
        index[m] = m;
    for (const clSpringRecord& r : records) {
        const float d = r.dampingCoefficient;
        // With n = 4, a spring from mass 1 (slot 1) to mass 2 (slot 0) gives eA = 2 * 4 + 1 = 9
        // and eB = 1 * 4 + 2 = 6; then index[9] = 2 and index[6] = 1.
        const cl_ulong eA = (r.slotA + 1) * n + r.massA, eB = (r.slotB + 1) * n + r.massB;
        index[eA] = r.massB;
        index[eB] = r.massA;
        for (cl_ulong e : {eA, eB}) {
            velX[e].s[0] = d;
            velY[e].s[1] = d;
            velZ[e].s[2] = d;
        }
        // Self entries are shared by all springs at a mass, so d is subtracted rather than
        // assigned: two springs with d = 3 leave -6, which balances the two partner blocks of +3.
        // The mass indices double as table positions because the self entry is entry 0.
        for (cl_ulong e : {r.massA, r.massB}) {
            velX[e].s[0] -= d;
            velY[e].s[1] -= d;
            velZ[e].s[2] -= d;
        }
    }
    writeBuffer(interactionParticleIndex, sizeof(cl_ulong) * W * n, index.data(),
                "clEnqueueWriteBuffer (interactionIndex)");
    writeBuffer(j_VelX, sizeof(cl_float4) * W * n, velX.data(), "clEnqueueWriteBuffer (Jacobian vX)");
    writeBuffer(j_VelY, sizeof(cl_float4) * W * n, velY.data(), "clEnqueueWriteBuffer (Jacobian vY)");
    writeBuffer(j_VelZ, sizeof(cl_float4) * W * n, velZ.data(), "clEnqueueWriteBuffer (Jacobian vZ)");

    jacobianKernel =
        createLaunch(device, "calculateSpringForceAndJacobian", "clCreateKernel (Jacobian)", numSprings);
    setKernelArgs(jacobianKernel.kernel, "clSetKernelArg (Jacobian)", clSpring, positionBuffer,
                  velocityBuffer, forceBuffer, j_PosX, j_PosY, j_PosZ, massCount, numSprings, forceSlots);
    diagonalKernel = createLaunch(device, "calculateSpringDiagonal", "clCreateKernel (Diagonal)", massCount);
    setKernelArgs(diagonalKernel.kernel, "clSetKernelArg (Diagonal)", j_PosX, j_PosY, j_PosZ, massCount,
                  jacobianEntries);
}

void forceSpringsCL::calculateForce() {
    if (numSprings > 0) launchKernel(forceKernel, "clEnqueueNDRangeKernel");
}

void forceSpringsCL::calculateForceAndJacobian() {
    if (!hasJacobianTables()) {
        calculateForce();
        return;
    }
    launchKernel(jacobianKernel, "clEnqueueNDRangeKernel (Jacobian)");
    // The diagonal is summed from the partner blocks that the previous kernel writes, so it has to
    // come second; launched first, it would use the blocks of the evaluation before.
    launchKernel(diagonalKernel, "clEnqueueNDRangeKernel (GetDiagonal)");
}

const char* forceSpringsCL::name() const {
    return "Force Spring";
}

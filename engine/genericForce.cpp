/*
 * Keeps the per-mass force vectors on the device with a host mirror, and builds the optional
 * Jacobian tables beside them. Launches go through enqueueKernel, which marks the mirror stale in
 * hostForcesCurrent; the checks and dumps read the device back only while that flag is false.
 * jacobianEntries decides whether tables are made, so it must be set before setupJacobian and
 * tested after it.
 */
#include "genericForce.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "outputFile.h"

genericForce::genericForce(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                           cl_ulong n, cl_ulong maxJacobianEntries, bool deferForceBuffer)
    : bound(openCLDirectory, context, queue),
      massCount(n),
      maxJacobianEntries(maxJacobianEntries < n ? maxJacobianEntries : n) {
    if (!deferForceBuffer) {
        forceSlots = 1;
        createForceBuffer();
    }
}

void genericForce::calculateForce() {}

// The virtual call reaches a subclass's calculateForce, so a force without tables need not
// override this method.
void genericForce::calculateForceAndJacobian() {
    calculateForce();
}

const char* genericForce::name() const {
    return "Force Generic";
}

// The handles are matched to the struct's fields by position, so both orders must change together.
// The buffers stay owned by this object.
jacobianBuffers genericForce::getJacobianBuffers() const {
    return {j_PosX, j_PosY, j_PosZ, j_VelX, j_VelY, j_VelZ, interactionParticleIndex, numInteractions};
}

// forceSlots must be final here, as it fixes the size: 100 masses with 4 slots give 400 vectors,
// and mass 2 has entries 8 to 11.
void genericForce::createForceBuffer() {
    hostForces.assign(massCount * forceSlots, cl_float4{});
    // A failed creation shows at the upload's check.
    forceBuffer.reset(
        clCreateBuffer(context, CL_MEM_READ_WRITE, sizeof(cl_float4) * hostForces.size(), nullptr, nullptr));
    // A new OpenCL buffer has undefined contents; this upload makes the forces zero until a kernel
    // writes them.
    writeForces();
}

void genericForce::writeForces() {
    writeVectors(forceBuffer, hostForces, "clEnqueueWriteBuffer");
    hostForcesCurrent = true;
}

void genericForce::readForces() {
    readVectors(forceBuffer, hostForces, "clEnqueueReadBuffer");
    hostForcesCurrent = true;
}

void genericForce::setupJacobian() {
    if (jacobianEntries == 0) return;
    // A width above the cap is dropped to 0, not cut down. With a cap of 64 and 10 masses the cap
    // becomes 10, so a width of 12 leaves the force without tables.
    if (jacobianEntries > maxJacobianEntries) {
        std::fprintf(stderr, "%s will be treated explicitly\n", name());
        jacobianEntries = 0;
        return;
    }
    const size_t entries = massCount * jacobianEntries;
    struct table {
        clServices::buffer* handle;
        const char* created;
        const char* written;
        size_t bytes;
    };
    const table tables[] = {
        {&j_PosX, "clCreateBuffer (j_PosX)", "clEnqueueWriteBuffer (j_PosX)", sizeof(cl_float4) * entries},
        {&j_PosY, "clCreateBuffer (j_PosY)", "clEnqueueWriteBuffer (j_PosY)", sizeof(cl_float4) * entries},
        {&j_PosZ, "clCreateBuffer (j_PosZ)", "clEnqueueWriteBuffer (j_PosZ)", sizeof(cl_float4) * entries},
        {&j_VelX, "clCreateBuffer (j_VelX)", "clEnqueueWriteBuffer (j_VelX)", sizeof(cl_float4) * entries},
        {&j_VelY, "clCreateBuffer (j_VelY)", "clEnqueueWriteBuffer (j_VelY)", sizeof(cl_float4) * entries},
        {&j_VelZ, "clCreateBuffer (j_VelZ)", "clEnqueueWriteBuffer (j_VelZ)", sizeof(cl_float4) * entries},
        {&interactionParticleIndex, "clCreateBuffer (interactionParticleIndex)",
         "clEnqueueWriteBuffer (interactionParticleIndex)", sizeof(cl_ulong) * entries},
        {&numInteractions, "clCreateBuffer (numInteractions)", "clEnqueueWriteBuffer (numInteractions)",
         sizeof(cl_ulong) * massCount},
    };
    for (const table& t : tables)
        *t.handle = createBuffer(CL_MEM_READ_WRITE, t.bytes, t.created);
    // One zero block serves all the tables: a vector is 16 bytes and an index 8, and the width is
    // at least 1 here, so no table is larger than the block.
    const std::vector<unsigned char> zeros(sizeof(cl_float4) * entries, 0);
    for (const table& t : tables)
        writeBuffer(*t.handle, t.bytes, zeros.data(), t.written);
}

void genericForce::setupCappedJacobian() {
    // Asking for exactly the cap cannot be rejected as too wide; the width ends up 0 only when the
    // cap itself is 0.
    jacobianEntries = maxJacobianEntries;
    setupJacobian();
    if (jacobianEntries == 0) return;
    const std::vector<cl_ulong> count(massCount, 1);
    // Slot 0 fills the first massCount entries: 3 masses at width 2 give 0 1 2 0 0 0. The trailing
    // zeros are unused while each count is 1.
    std::vector<cl_ulong> index(jacobianEntries * massCount, 0);
    for (cl_ulong i = 0; i < massCount; ++i)
        index[i] = i;
    writeBuffer(numInteractions, sizeof(cl_ulong) * massCount, count.data(),
                "clEnqueueWriteBuffer (numInteractions)");
    writeBuffer(interactionParticleIndex, sizeof(cl_ulong) * index.size(), index.data(),
                "clEnqueueWriteBuffer (interactionParticleIndex)");
}

cl_ulong genericForce::slotsFor(const std::vector<cl_ulong>& counts) {
    // max_element returns the end iterator for an empty vector, which must not be dereferenced.
    // Counts 0, 3, 2 give 3; no counts give 1.
    return std::max<cl_ulong>(1, counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end()));
}

bool genericForce::hasNaN() {
    if (!hostForcesCurrent) readForces();
    for (cl_ulong s = 0; s < forceSlots; ++s)
        for (cl_ulong i = 0; i < massCount; ++i)
            if (clServices::hasNaN(hostForces[i * forceSlots + s])) return true;
    return false;
}

// Every slot entry is passed on separately, without first adding up the slots of a mass.
float genericForce::maxForce() {
    if (!hostForcesCurrent) readForces();
    return clServices::largestLength(hostForces);
}

std::string genericForce::toString() {
    if (!hostForcesCurrent) readForces();
    std::ostringstream out;
    // One block per slot: with two slots the headings are the name followed by 0 and by 1, with an
    // empty line between the blocks. A single slot gets no number.
    for (cl_ulong s = 0; s < forceSlots; ++s) {
        if (s > 0) out << "\n";
        out << name();
        if (forceSlots > 1) out << s;
        out << "\n";
        for (cl_ulong i = 0; i < massCount; ++i) {
            const cl_float4& f = hostForces[i * forceSlots + s];
            out << f.s[0] << " " << f.s[1] << " " << f.s[2] << "\n";
        }
    }
    return out.str();
}

bool genericForce::saveForces(const std::string& fileName, bool append) {
    // The text is built only once the file is open, so a failed open causes no device read.
    return write_text_file(fileName, append, [this](FILE* file) { return write_text(file, toString()); });
}

cl_int genericForce::enqueueKernel(const clServices::launch& work) {
    // Cleared before the enqueue, so the mirror counts as stale even if the launch fails. The
    // caller must check the returned status.
    hostForcesCurrent = false;
    return work.enqueue(queue);
}

void genericForce::launchKernel(const clServices::launch& work, const char* description) {
    checkError(enqueueKernel(work), description);
}

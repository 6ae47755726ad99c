/*
 * Flattens the model's linked list of hinges into an array of records and uploads it once; after
 * that each evaluation is one kernel launch over the hinges. buildRecords deals the force slots
 * and counts them per mass, and the constructor sizes the force buffer from those counts, so the
 * list has to be walked before the buffer is created.
 */
#include "forceHingesCL.h"

std::vector<clHingeRecord> forceHingesCL::buildRecords(const hinge_node* hinges, cl_ulong n,
                                                       std::vector<cl_ulong>& counts) {
    counts.assign(n, 0);
    std::vector<clHingeRecord> records;
    for (const hinge_node* h = hinges; h; h = h->next) {
        clHingeRecord r{};
        r.massA = h->mass1->index;
        r.massB = h->mass2->index;
        r.massC = h->mass3->index;
        // The slot is the count before the increment: a mass met by three hinge ends gets slots 0,
        // 1 and 2, and its count finishes at 3. Mass indices must be below n, as counts is indexed
        // unchecked.
        r.slotA = counts[r.massA]++;
        r.slotB = counts[r.massB]++;
        r.slotC = counts[r.massC]++;
        r.constant = static_cast<float>(h->hinge_constant);
        records.push_back(r);
    }
    return records;
}

forceHingesCL::forceHingesCL(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                             cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                             cl_mem positionBuffer, const hinge_node* hinges)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true) {
    std::vector<cl_ulong> counts;
    const std::vector<clHingeRecord> records = buildRecords(hinges, n, counts);
    numHinges = records.size();
    forceSlots = slotsFor(counts);
    createForceBuffer();
    // Zero-sized buffers are invalid in OpenCL, so a model without hinges stops here with no
    // kernel to launch.
    if (numHinges == 0) return;

    clHinge = uploadBuffer(CL_MEM_READ_ONLY, sizeof(clHingeRecord) * numHinges, records.data(),
                           "clCreateBuffer", "clEnqueueWriteBuffer (clHinge/hinge)");
    loadProgram(device, "forceHinges.cl");
    // The kernel also takes the slot count, to find entry (mass, slot) of the force buffer.
    hingeKernel = createLaunch(device, "calculateHingeForce", "clCreateKernel", numHinges);
    setKernelArgs(hingeKernel.kernel, "clSetKernelArg", clHinge, positionBuffer, forceBuffer, massCount,
                  numHinges, forceSlots);
}

void forceHingesCL::calculateForce() {
    if (numHinges > 0) launchKernel(hingeKernel, "clEnqueueNDRangeKernel");
}

const char* forceHingesCL::name() const {
    return "Force Hinge";
}

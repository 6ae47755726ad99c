/*
 * Holds the state of the masses twice, in device buffers for kernels and in host vectors for text
 * and checks. The constructor fills the host side and uploads it; afterwards the accessors
 * download a vector only when its current flag is false. A force must be attached before the first
 * integrate.
 */
#include "genericSolver.h"

#include <sstream>

#include "genericForce.h"

genericSolver::genericSolver(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                             float timeStep, const cl_float4* positions, cl_ulong n)
    : bound(openCLDirectory, context, queue),
      timeStep(timeStep),
      hostPositions(n),
      hostVelocities(n, cl_float4{}),
      massCount(n) {
    for (cl_ulong i = 0; i < n; ++i) {
        hostPositions[i] = positions[i];
        // The fourth component is cleared whatever the caller passed, so the uploaded positions
        // have w = 0.
        hostPositions[i].s[3] = 0.0f;
    }
    clPosition = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_float4) * n, "clCreateBuffer (clPosition)");
    clVelocity = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_float4) * n, "clCreateBuffer (clVelocity)");
    writePositions();
    writeVelocities();
}

genericSolver::~genericSolver() = default;

const char* genericSolver::name() const {
    return "Generic Solver";
}

// Leaves the current flags alone because the state does not change here. A derived class that
// moves the masses on the device must clear both flags, or the accessors go on returning the old
// host copies.
void genericSolver::integrate() {
    if (!forcesAttached) checkError(-100, "Attempting to integrate when forces unattached.");
    forces->calculateForce();
}

// The pointer must not be null and must outlive its use by integrate, which tests only the flag.
void genericSolver::attachForces(genericForce* total) {
    forces = total;
    forcesAttached = true;
}

// Overwrites the whole device buffer from the host copy, so any newer device positions are lost
// unless they were read back first.
void genericSolver::writePositions() {
    writeVectors(clPosition, hostPositions, "clEnqueueWriteBuffer (clPosition)");
    positionsCurrent = true;
}

void genericSolver::writeVelocities() {
    writeVectors(clVelocity, hostVelocities, "clEnqueueWriteBuffer (clVelocity)");
    velocitiesCurrent = true;
}

void genericSolver::readPositions() {
    readVectors(clPosition, hostPositions, "clEnqueueReadBuffer");
    positionsCurrent = true;
}

void genericSolver::readVelocities() {
    readVectors(clVelocity, hostVelocities, "clEnqueueReadBuffer");
    velocitiesCurrent = true;
}

// The array must hold at least massCount vectors; the fourth component is not printed.
std::string genericSolver::vectorsToString(const cl_float4* vectors) const {
    std::ostringstream out;
    for (cl_ulong i = 0; i < massCount; ++i)
        out << vectors[i].s[0] << " " << vectors[i].s[1] << " " << vectors[i].s[2] << "\n";
    return out.str();
}

std::string genericSolver::positionsToString(double time) {
    if (!positionsCurrent) readPositions();
    std::ostringstream out;
    // Default stream formatting keeps six significant digits, so a time of 0.123456789 is written
    // as 0.123457.
    out << "Time " << time << "\n";
    return out.str() + vectorsToString(hostPositions.data());
}

std::string genericSolver::velocitiesToString() {
    if (!velocitiesCurrent) readVelocities();
    return "Velocity\n" + vectorsToString(hostVelocities.data());
}

void genericSolver::getPositions(std::vector<cl_float4>& out) {
    if (!positionsCurrent) readPositions();
    // Replaces whatever the caller's vector held and resizes it to one entry per mass.
    out.assign(hostPositions.begin(), hostPositions.end());
}

void genericSolver::getVelocities(std::vector<cl_float4>& out) {
    if (!velocitiesCurrent) readVelocities();
    out.assign(hostVelocities.begin(), hostVelocities.end());
}

float genericSolver::maxSpeed() {
    if (!velocitiesCurrent) readVelocities();
    return clServices::largestLength(hostVelocities);
}

// Both copies are refreshed before the scan, so one call covers the positions and velocities now
// on the device.
bool genericSolver::hasNaN() {
    if (!positionsCurrent) readPositions();
    if (!velocitiesCurrent) readVelocities();
    for (cl_ulong i = 0; i < massCount; ++i)
        for (const cl_float4* v : {&hostPositions[i], &hostVelocities[i]})
            if (clServices::hasNaN(*v)) return true;
    return false;
}

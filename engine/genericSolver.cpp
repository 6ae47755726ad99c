#include "genericSolver.h"

#include "clServices.h"
#include "genericForce.h"

#include <cmath>
#include <sstream>

genericSolver::genericSolver(const std::string& openCLDirectory, cl_context context,
                             cl_command_queue queue, float timeStep, const cl_float4* positions,
                             cl_ulong n)
    : timeStep(timeStep), hostPositions(n), hostVelocities(n, cl_float4{}), massCount(n),
      context(context), queue(queue), openCLDirectory(openCLDirectory)
{
    for (cl_ulong i = 0; i < n; ++i) {
        hostPositions[i] = positions[i];
        hostPositions[i].s[3] = 0.0f;
    }
    clPosition = clServices::createBuffer(context, CL_MEM_READ_WRITE, sizeof(cl_float4) * n,
                                          "clCreateBuffer (clPosition)", name());
    clVelocity = clServices::createBuffer(context, CL_MEM_READ_WRITE, sizeof(cl_float4) * n,
                                          "clCreateBuffer (clVelocity)", name());
    writePositions();
    writeVelocities();
}

genericSolver::~genericSolver()
{
    clReleaseMemObject(clPosition);
    clReleaseMemObject(clVelocity);
    if (programBuilt) clReleaseProgram(program);
}

const char* genericSolver::name() const { return "Generic Solver"; }

void genericSolver::integrate()
{
    if (!forcesAttached) checkError(-100, "Attempting to integrate when forces unattached.");
    forces->calculateForce();
}

void genericSolver::attachForces(genericForce* total)
{
    forces = total;
    forcesAttached = true;
}

void genericSolver::writePositions()
{
    clServices::writeBuffer(queue, clPosition, sizeof(cl_float4) * massCount, hostPositions.data(),
                            "clEnqueueWriteBuffer (clPosition)", name());
    positionsCurrent = true;
}

void genericSolver::writeVelocities()
{
    clServices::writeBuffer(queue, clVelocity, sizeof(cl_float4) * massCount, hostVelocities.data(),
                            "clEnqueueWriteBuffer (clVelocity)", name());
    velocitiesCurrent = true;
}

void genericSolver::readPositions()
{
    clServices::readBuffer(queue, clPosition, sizeof(cl_float4) * massCount, hostPositions.data(),
                           "clEnqueueReadBuffer", name());
    positionsCurrent = true;
}

void genericSolver::readVelocities()
{
    clServices::readBuffer(queue, clVelocity, sizeof(cl_float4) * massCount, hostVelocities.data(),
                           "clEnqueueReadBuffer", name());
    velocitiesCurrent = true;
}

std::string genericSolver::vectorsToString(const cl_float4* vectors) const
{
    std::ostringstream out;
    for (cl_ulong i = 0; i < massCount; ++i)
        out << vectors[i].s[0] << " " << vectors[i].s[1] << " " << vectors[i].s[2] << "\n";
    return out.str();
}

std::string genericSolver::positionsToString(double time)
{
    if (!positionsCurrent) readPositions();
    std::ostringstream out;
    out << "Time " << time << "\n";
    return out.str() + vectorsToString(hostPositions.data());
}

std::string genericSolver::velocitiesToString()
{
    if (!velocitiesCurrent) readVelocities();
    return "Velocity\n" + vectorsToString(hostVelocities.data());
}

void genericSolver::getPositions(std::vector<cl_float4>& out)
{
    if (!positionsCurrent) readPositions();
    out.assign(hostPositions.begin(), hostPositions.end());
}

void genericSolver::getVelocities(std::vector<cl_float4>& out)
{
    if (!velocitiesCurrent) readVelocities();
    out.assign(hostVelocities.begin(), hostVelocities.end());
}

float genericSolver::maxSpeed()
{
    if (!velocitiesCurrent) readVelocities();
    float m = 0.0f;
    for (const cl_float4& v : hostVelocities) {
        const float q = v.s[0] * v.s[0] + v.s[1] * v.s[1] + v.s[2] * v.s[2];
        if (q > m) m = q;
    }
    return std::sqrt(m);
}

bool genericSolver::hasNaN()
{
    if (!positionsCurrent) readPositions();
    if (!velocitiesCurrent) readVelocities();
    for (cl_ulong i = 0; i < massCount; ++i)
        for (const cl_float4* v : {&hostPositions[i], &hostVelocities[i]})
            if (std::isnan(v->s[0]) || std::isnan(v->s[1]) || std::isnan(v->s[2])) return true;
    return false;
}

void genericSolver::checkError(cl_int status, const char* description) const
{
    clServices::checkError(status, description, name());
}

cl_ulong genericSolver::workGroupMultiple(cl_device_id device, cl_kernel kernel) const
{
    return clServices::workGroupMultiple(device, kernel, name());
}

cl_ulong genericSolver::roundUpGlobalSize(cl_device_id device, cl_kernel kernel, cl_ulong n) const
{
    return clServices::roundUpGlobalSize(device, kernel, n, name());
}

bool genericSolver::loadProgram(cl_device_id device, const std::string& fileName)
{
    return clServices::loadProgram(context, device, openCLDirectory, fileName, name(), &program,
                                   &programBuilt);
}

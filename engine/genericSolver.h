// Base of the time integrators: owns the position and velocity buffers with cached host copies,
// holds the attached total force and turns the state into text.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

#include "clServices.h"

class genericForce;

class genericSolver : public clServices::bound<genericSolver> {
  public:
    // openCLDirectory: directory of the kernel files; context, queue: borrowed, the queue in order;
    // timeStep: seconds; positions: n vectors in metres (x, y, z used); n: number of masses.
    // The masses start at rest.
    genericSolver(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                  float timeStep, const cl_float4* positions, cl_ulong n);
    virtual ~genericSolver();

    virtual const char* name() const;
    // One time step; the base only evaluates the attached forces.
    virtual void integrate();
    // Adopts the total force (not owned).
    virtual void attachForces(genericForce* total);

    cl_mem getPositionBuffer() const { return clPosition; }
    cl_mem getVelocityBuffer() const { return clVelocity; }
    cl_ulong getMassCount() const { return massCount; }

    void writePositions();
    void writeVelocities();
    void readPositions();
    void readVelocities();

    // "Time <time>\n" and one "x y z" line per mass.
    std::string positionsToString(double time);
    // "Velocity\n" and one "x y z" line per mass.
    std::string velocitiesToString();
    std::string vectorsToString(const cl_float4* vectors) const;
    void getPositions(std::vector<cl_float4>& out);
    void getVelocities(std::vector<cl_float4>& out);
    // Largest speed in metres per second; NaN speeds are skipped.
    float maxSpeed();
    bool hasNaN();

    // Set by a derived class whose kernels cannot be set up; the owner tests it after construction.
    bool error = false;

  protected:
    float timeStep;  // seconds
    clServices::buffer clPosition;
    std::vector<cl_float4> hostPositions;
    bool positionsCurrent = false;
    clServices::buffer clVelocity;
    std::vector<cl_float4> hostVelocities;
    bool velocitiesCurrent = false;
    cl_ulong massCount;
    genericForce* forces = nullptr;
    bool forcesAttached = false;
};

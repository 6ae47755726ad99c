// The engine's integrator: one linearised backward Euler step per call, on the device.
//
// With the velocity change dv as unknown (three per mass, unknown 3i + c for coordinate c):
//   (M - dt*dF/dv - dt^2*dF/dx) dv = dt*(F + dt*(dF/dx) v),   then v += dv, x += dt*v.
// generateSystem assembles this mass-weighted form divided by a reference mass m_ref (the mass of
// mass 0): symmetric for symmetric Jacobians and of order one in SI units, where single precision
// works (products of bead masses near 3e-20 would underflow). Conjugate gradient then runs with a
// preconditioner that multiplies unknown i by m_ref/m_i, i.e. on the unweighted system
// (I - dt*M^-1*dF/dv - dt^2*M^-1*dF/dx) dv = dt*M^-1*(F + dt*(dF/dx) v) in the mass inner product;
// with equal masses the preconditioner does nothing and this is plain CG.
//
// CSR layout: 3n rows of exactly 3k entries (k the total force's Jacobian width); row r starts at
// 3kr; the three rows of mass i hold, for each slot s of the mass, the three unknowns of the slot's
// partner at entries 3kr + 3s + c.
#pragma once

#include <viennacl/forwards.h>

#include "genericSolver.h"

class solverImplicitEuler : public genericSolver {
  public:
    // The first six as for genericSolver; device: the device of the context; masses: n masses in
    // the structure file's unit (read during construction only). Test `error` afterwards.
    solverImplicitEuler(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                        float timeStep, const cl_float4* positions, cl_ulong n, cl_device_id device,
                        const float* masses);
    ~solverImplicitEuler() override;

    const char* name() const override;
    void integrate() override;
    // Takes the total force and fixes the system's shape; once, before the first integrate.
    void attachForces(genericForce* total) override;

    // Whether 9*k*n stored entries can be indexed by 32-bit row starts.
    static bool systemFitsIndices(cl_ulong k, cl_ulong n);

    // The last solve: its conjugate-gradient iterations, its relative residual in the weighted
    // norm, and whether that residual reached the tolerance (otherwise the last iterate was applied).
    unsigned long lastIterations() const { return lastSolveIterations; }
    float lastResidual() const { return lastSolveResidual; }
    bool lastSolveConverged() const { return lastSolveReachedTolerance; }

  protected:
    viennacl::compressed_matrix<float>* systemMatrix = nullptr;
    cl_mem sysElementBuffer = nullptr;
    cl_mem sysColumnBuffer = nullptr;
    cl_mem sysRowBuffer = nullptr;
    viennacl::vector<float>* rhsVector = nullptr;
    cl_mem vectorRhsBuffer = nullptr;
    viennacl::vector<float>* solutionVector = nullptr;
    cl_mem vectorSolutionBuffer = nullptr;
    cl_mem clInverseMass = nullptr;  // timeStep / mass per mass, seconds per mass unit
    cl_kernel kernelGenerateSystem = nullptr;
    cl_ulong generateSystemGlobalSize = 0;
    cl_kernel kernelApplyVelocityUpdate = nullptr;
    cl_ulong applyVelocityUpdateGlobalSize = 0;

    // Makes this object's ViennaCL context and queue the current ones.
    void useViennaContext() const;

    cl_device_id device;
    long viennaContextId = -1;          // ViennaCL's context for this OpenCL context
    size_t viennaQueueIndex = 0;        // this object's queue within it
    std::vector<float> unknownWeights;  // m_ref / m_i for each of the 3n unknowns
    bool equalMasses = true;            // all weights 1: the preconditioner does nothing
    viennacl::vector<float>* weightVector = nullptr;
    unsigned long lastSolveIterations = 0;
    float lastSolveResidual = 0;
    bool lastSolveReachedTolerance = true;
};

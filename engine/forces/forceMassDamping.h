// Viscous drag on every mass: F(i) = -d(i) v(i), with the drag constant d(i) = mass(i) * damping(i)
// (N s/m; for a generated bead Stokes' drag 6 pi eta r on a sphere in a viscous fluid, the mass
// cancelling). Its Jacobian is constant: the
// velocity block of each mass is -d(i) I, written once at construction.
#pragma once

#include "genericForce.h"

class forceMassDamping : public genericForce {
  public:
    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce;
    // device: the context's device; velocityBuffer: the solver's clVelocity (borrowed, m/s);
    // mass: n bead masses and damping: n damping rates (1/s), read during construction only.
    forceMassDamping(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                     cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device, cl_mem velocityBuffer,
                     const float* mass, const float* damping);

    void calculateForce() override;
    void calculateForceAndJacobian() override;
    const char* name() const override;

  protected:
    clServices::buffer clMassDragConstant;  // n floats, d(i) in N s/m
    clServices::launch dragKernel;
};

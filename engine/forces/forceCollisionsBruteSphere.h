// Collision scheme 0: every mass is a sphere of its own radius, tested against every other mass.
// Overlapping spheres i, j (d = |x_i - x_j| < r_i + r_j) push apart like a compressed spring of
// rest length r_i + r_j:  F_i = kC (r_i + r_j - d) (x_i - x_j)/d,  kC the collision constant (N/m).
// Its kept Jacobian block dF_i/dx_j is kC n nT (the negative transverse part is dropped so the
// system stays positive definite); the self block is minus the sum over all contacts. When a mass
// touches more spheres than its W - 1 partner slots hold, a pair is kept in both rows or in
// neither (the first W - 1 by depth of overlap for both masses), so the matrix stays symmetric.
// Spheres at the same point do not interact (no direction to push along).
#pragma once

#include "genericForce.h"

class forceCollisionsBruteSphere : public genericForce {
  public:
    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce;
    // device: the context's device; positionBuffer: the solver's clPosition (borrowed);
    // radius: n sphere radii (m), read during construction; collisionConstant: kC (N/m).
    forceCollisionsBruteSphere(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                               cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                               cl_mem positionBuffer, const float* radius, float collisionConstant);

    void calculateForce() override;
    void calculateForceAndJacobian() override;
    const char* name() const override;

  protected:
    float collisionConstant;  // N/m
    clServices::launch forceKernel;
    clServices::launch jacobianKernel;
    clServices::buffer clRadius;
};

// Linear springs with damping along the chain. With r = x_B - x_A and n = r/|r|:
//   F_A = k (|r| - L0) n + d (v_B - v_A),   F_B = -F_A,
// k the spring constant (N/m; the generators' E A / L matches a rod's axial stiffness), L0 the
// rest length (m) and d = k * spring damping factor (N s/m). Coincident ends give no elastic force.
//
// Each spring end owns a force slot at its mass (slots dealt in list order), so the device writes
// without conflicts and the summation adds the slots. Implicit while W = slots + 1 fits the cap:
// entry 0 of a mass is the mass itself, entry s + 1 the partner of slot s. The velocity blocks
// (+d I to the partner, -d I summed on the mass) are constant and built here; the position block
// k [n nT + max(0, 1 - L0/|r|) (I - n nT)] is computed on the device every evaluation (the
// transverse part of a compressed spring is dropped to keep the system positive definite), and the
// self block is minus the sum of the mass's partner blocks.
#pragma once

#include "genericForce.h"
#include "model.h"

// One spring as the kernels read it (48 bytes).
struct clSpringRecord {
    cl_ulong massA;
    cl_ulong massB;
    cl_ulong slotA;               // force slot of this spring at massA
    cl_ulong slotB;               // force slot of this spring at massB
    cl_float restLength;          // m
    cl_float springConstant;      // N/m
    cl_float dampingCoefficient;  // N s/m
    cl_uint padding;              // zero
};
static_assert(sizeof(clSpringRecord) == 48, "clSpringRecord is read by forceSprings.cl");

class forceSpringsCL : public genericForce {
  public:
    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce;
    // device: the context's device; positionBuffer, velocityBuffer: the solver's clPosition and
    // clVelocity (borrowed); springs: the model's spring list (or null), read during construction;
    // springDampingFactor: damping coefficient per unit spring constant (s).
    forceSpringsCL(const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
                   cl_ulong maxJacobianEntries, cl_device_id device, cl_mem positionBuffer,
                   cl_mem velocityBuffer, const spring_node* springs, float springDampingFactor);

    void calculateForce() override;
    void calculateForceAndJacobian() override;
    const char* name() const override;

    // The records and slot counts of a spring list, in list order: the layout the kernels see.
    // counts[m] is the number of spring ends at mass m.
    static std::vector<clSpringRecord> buildRecords(const spring_node* springs, cl_ulong n,
                                                    float springDampingFactor, std::vector<cl_ulong>& counts);

  protected:
    cl_ulong numSprings = 0;
    clServices::buffer clSpring;
    clServices::launch forceKernel;
    clServices::launch jacobianKernel;
    clServices::launch diagonalKernel;
};

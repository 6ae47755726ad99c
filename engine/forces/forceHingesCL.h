// Bending force of hinges over three masses A, B, C (B the middle one). With u = x_B - x_A,
// v = x_C - x_B and t the angle between them the energy is
//   U = (kH/4) (|u| + |v|) (1 - cos t),
// and the forces are -grad U. For bonds of length s a hinge then holds the bending energy
// (kH s/2)(1 - cos t): with the generators' kH = 2 EI/s^2 a chain has the persistence length
// EI/(kB T) to leading order in s/Lp. A zero-length bond gives zero forces. Always explicit.
//
// Each hinge end owns a force slot at its mass (slots dealt in list order, first, second and third
// mass in turn), so the device writes without conflicts and the summation adds the slots.
#pragma once

#include "genericForce.h"
#include "model.h"

// One hinge as the kernel reads it (56 bytes).
struct clHingeRecord {
    cl_ulong massA;
    cl_ulong massB;
    cl_ulong massC;
    cl_ulong slotA;
    cl_ulong slotB;
    cl_ulong slotC;
    cl_float constant;  // kH, N (bending energy per metre of bond)
    cl_uint padding;    // zero
};
static_assert(sizeof(clHingeRecord) == 56, "clHingeRecord is read by forceHinges.cl");

class forceHingesCL : public genericForce {
  public:
    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce;
    // device: the context's device; positionBuffer: the solver's clPosition (borrowed);
    // hinges: the model's hinge list (or null), read during construction.
    forceHingesCL(const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
                  cl_ulong maxJacobianEntries, cl_device_id device, cl_mem positionBuffer,
                  const hinge_node* hinges);

    void calculateForce() override;
    const char* name() const override;

    // The records and slot counts of a hinge list, in list order: the layout the kernel sees.
    static std::vector<clHingeRecord> buildRecords(const hinge_node* hinges, cl_ulong n,
                                                   std::vector<cl_ulong>& counts);

  protected:
    cl_ulong numHinges = 0;
    clServices::buffer clHinge;
    clServices::launch hingeKernel;
};

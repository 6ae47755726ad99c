// The total force: adds its components' forces and merges their Jacobians on the device.
//
// Its force buffer has one slot per mass; its width W is the largest component width (capped as any
// force's). The merged tables keep the mass itself in slot 0; a partner named by several components
// shares one slot. When the components name more partners for a mass than W holds, a pair is kept
// in both masses' rows or in neither, so the assembled matrix stays symmetric. Slots not in use
// name the mass itself and hold zero blocks.
#pragma once

#include <vector>

#include "genericForce.h"

class sumForces : public genericForce {
  public:
    // The first five as for genericForce; device: the device of the context; components: the
    // component forces in evaluation order (not owned, must outlive this object's evaluations).
    sumForces(const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
              cl_ulong maxJacobianEntries, cl_device_id device, const std::vector<genericForce*>& components);

    void calculateForce() override;
    void calculateForceAndJacobian() override;
    const char* name() const override;

    // Clears the total force and adds the components' forces into it.
    void addForces();

  protected:
    // Runs evaluate on every component, then adds the forces. Nothing waits: the queue is in order.
    void evaluateComponents(void (genericForce::*evaluate)());

    std::vector<genericForce*> components;
    clServices::buffer zeroForce;
    clServices::buffer zeroJacobianRow;
    clServices::buffer zeroJacobianInteractions;
    std::vector<clServices::launch> addForceKernels;     // one per component
    std::vector<clServices::launch> addJacobianKernels;  // one per component with a Jacobian
    clServices::launch fixIndexKernel;
};

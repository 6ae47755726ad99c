// Viscous drag on every mass: F(i) = -d(i) v(i).
//
// calculateDragForce(0: float drag[n], 1: float4 velocity[n], 2: float4 force[n], 3: ulong n)
// One work item per mass; item i < n writes force[i] (w = 0), items from n on do nothing.
// The Jacobian (-d(i) on the diagonal of the velocity block) is constant and set by the host.

#include "kernelCommon.h"

kernel void calculateDragForce(global const float* drag, global const float4* velocity,
                               global float4* force, ulong n)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float4 f = -drag[i] * velocity[i];
    f.w = 0.0f;
    force[i] = f;
}

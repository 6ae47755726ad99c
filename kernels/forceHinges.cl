// Bending force of hinges over three masses A, B, C, one work item per hinge.
//
// Energy, with u = x_B - x_A, v = x_C - x_B and t the angle between u and v:
//   U = (kH/4) (|u| + |v|) (1 - cos t);  the forces are -grad U on A, B and C.
// A chain of bonds s then has bending stiffness kH s / 2 per hinge. A zero-length bond gives
// zero forces instead of 0/0.
//
// calculateHingeForce(0: hinge[numHinges] records (below), 1: float4 position[n],
//                     2: float4 force (slots entries per mass, mass-major, entry m * slots + s),
//                     3: ulong n, 4: ulong numHinges, 5: ulong slots)
//   item k < numHinges overwrites force entries (massA, slotA), (massB, slotB), (massC, slotC);
//   items from numHinges on do nothing.

#include "kernelCommon.h"

typedef struct {
    ulong massA;
    ulong massB;
    ulong massC;
    ulong slotA;
    ulong slotB;
    ulong slotC;
    float kH;  // the hinge constant ("constant" is a keyword in OpenCL C)
    uint padding;
} clHingeRecord;

kernel void calculateHingeForce(global const clHingeRecord* hinge, global const float4* position,
                                global float4* force, ulong n, ulong numHinges, ulong slots)
{
    size_t k = get_global_id(0);
    if (k >= numHinges) return;
    clHingeRecord h = hinge[k];
    float3 xB = position[h.massB].xyz;
    float3 u = xB - position[h.massA].xyz;
    float3 v = position[h.massC].xyz - xB;
    float a = sqrt(dot(u, u));
    float b = sqrt(dot(v, v));
    float3 fA = (float3)(0.0f), fC = (float3)(0.0f);
    if (a > 0.0f && b > 0.0f) {
        float3 uh = u / a;
        float3 vh = v / b;
        float c = dot(uh, vh);
        float q = 0.25f * h.kH;
        // F_A = dU/du, F_C = -dU/dv.
        fA = q * ((1.0f - c) * uh - ((a + b) / a) * (vh - c * uh));
        fC = -q * ((1.0f - c) * vh - ((a + b) / b) * (uh - c * vh));
    }
    force[h.massA * slots + h.slotA] = (float4)(fA, 0.0f);
    force[h.massB * slots + h.slotB] = (float4)(-(fA + fC), 0.0f);
    force[h.massC * slots + h.slotC] = (float4)(fC, 0.0f);
}

// Sphere collisions by testing every pair; one work item per mass.
//
// The contact law, its Jacobian blocks and the partner ranking are those of sphereContact.h,
// summed over every j != i.
//
// applySphericalCollisions(0: float kC, 1: ulong n, 2: float radius[n], 3: float4 position[n],
//                          4: float4 force[n])
//   item i < n overwrites force[i] (zero when nothing touches it).
// applySphericalCollisionsAndJacobian(0-4 as above, 5: j_PosX, 6: j_PosY, 7: j_PosZ
//                          (float4[W * n], slot-major, entry s * n + i, table X holding row x),
//                          8: ulong interactionParticleIndex[W * n], 9: ulong numInteractions[n],
//                          10: ulong W)
//   item i < n overwrites force[i] and all W entries of mass i's Jacobian row (sphereContact.h).
// Items from n on do nothing.

#include "kernelCommon.h"
#include "sphereContact.h"

kernel void applySphericalCollisions(float kC, ulong n, global const float* radius,
                                     global const float4* position, global float4* force)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float3 xi = position[i].xyz;
    float ri = radius[i];
    float3 f = (float3)(0.0f);
    for (ulong j = 0; j < n; ++j)
        if (j != i) f += contactForce(kC, xi, position[j].xyz, ri, radius[j]);
    force[i] = (float4)(f, 0.0f);
}

// How many partners of mass j rank before its pair with mass i (overlap oij), up to limit.
ulong partnersAhead(ulong j, ulong i, float oij, ulong limit, ulong n, global const float* radius,
                    global const float4* position)
{
    float3 xj = position[j].xyz;
    float rj = radius[j];
    ulong ahead = 0;
    for (ulong k = 0; k < n && ahead < limit; ++k)
        if (ranksAhead(j, k, i, oij, xj, rj, radius, position)) ++ahead;
    return ahead;
}

kernel void applySphericalCollisionsAndJacobian(float kC, ulong n, global const float* radius,
                                                global const float4* position, global float4* force,
                                                global float4* j_PosX, global float4* j_PosY,
                                                global float4* j_PosZ,
                                                global ulong* interactionParticleIndex,
                                                global ulong* numInteractions, ulong W)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float3 xi = position[i].xyz;
    float ri = radius[i];
    ulong slots = W - 1;

    contactRow row = emptyContactRow();
    for (ulong j = 0; j < n; ++j)
        if (j != i)
            addContact(&row, kC, slots, xi, ri, j, radius, position, interactionParticleIndex + i,
                       n);
    writeSelfSlot(&row, i, force, j_PosX, j_PosY, j_PosZ, interactionParticleIndex);

    // Keep candidate j only when i is also among the first W - 1 partners of j.
    ulong kept = 0;
    for (ulong c = 1; c <= row.found; ++c) {
        ulong j = keyPartner(interactionParticleIndex[slotEntry(c, i, n)]);
        float3 xj = position[j].xyz;
        if (partnersAhead(j, i, overlapOf(xi, xj, ri, radius[j]), slots, n, radius, position) >=
            slots)
            continue;
        writePartnerSlot(kC, n, ++kept, i, xi, j, xj, j_PosX, j_PosY, j_PosZ,
                         interactionParticleIndex);
    }
    closeRow(n, W, kept, i, j_PosX, j_PosY, j_PosZ, interactionParticleIndex, numInteractions);
}

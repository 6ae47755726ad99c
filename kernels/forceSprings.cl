// Linear springs with damping, one work item per spring.
//
// Law (Hooke spring with a dashpot), with r = x_B - x_A and u = r/|r|:
//   F_A = k (|r| - L0) u + d (v_B - v_A),  F_B = -F_A.
// Coincident ends (|r| = 0) give no elastic force and a zero block instead of 0/0.
//
// Buffers: spring[numSprings] records (below); position, velocity float4[n]; force float4 with
// `slots` entries per mass, mass-major (entry m * slots + s); j_PosX/Y/Z float4[W * n],
// slot-major (slotEntry(s, m, n)), the table of coordinate X holding row x of each 3x3 block.
//
// calculateSpringForce(0: spring, 1: position, 2: velocity, 3: force, 4: ulong n,
//                      5: ulong numSprings, 6: ulong slots)
//   item < numSprings overwrites force entries (massA, slotA) and (massB, slotB) of its spring.
// calculateSpringForceAndJacobian(0: spring, 1: position, 2: velocity, 3: force, 4: j_PosX,
//                      5: j_PosY, 6: j_PosZ, 7: ulong n, 8: ulong numSprings, 9: ulong slots)
//   the same forces, and the block dF_A/dx_B = dF_B/dx_A into entries (slotA + 1, massA) and
//   (slotB + 1, massB). The block is k [u uT + max(0, 1 - L0/|r|) (I - u uT)]: the transverse
//   part of a compressed spring is dropped so the system matrix stays positive definite.
// calculateSpringDiagonal(0: j_PosX, 1: j_PosY, 2: j_PosZ, 3: ulong n, 4: ulong W)
//   item m < n overwrites the self entry (0, m) with minus the sum of entries 1 .. W-1 of m.
// Items beyond their count do nothing.

#include "kernelCommon.h"

typedef struct {
    ulong massA;
    ulong massB;
    ulong slotA;
    ulong slotB;
    float restLength;
    float springConstant;
    float dampingCoefficient;
    uint padding;
} clSpringRecord;

float3 springForceOnA(clSpringRecord s, float3 r, float len, float4 vA, float4 vB)
{
    float3 f = s.dampingCoefficient * (vB.xyz - vA.xyz);
    if (len > 0.0f) f += (s.springConstant * (len - s.restLength) / len) * r;
    return f;
}

// Writes the forces of spring `item` into the slots of both ends and returns its record, with
// r = x_B - x_A and len = |r|.
clSpringRecord applySpring(size_t item, global const clSpringRecord* spring,
                           global const float4* position, global const float4* velocity,
                           global float4* force, ulong slots, float3* r, float* len)
{
    clSpringRecord s = spring[item];
    *r = position[s.massB].xyz - position[s.massA].xyz;
    *len = sqrt(dot(*r, *r));
    float3 fA = springForceOnA(s, *r, *len, velocity[s.massA], velocity[s.massB]);
    force[s.massA * slots + s.slotA] = (float4)(fA, 0.0f);
    force[s.massB * slots + s.slotB] = (float4)(-fA, 0.0f);
    return s;
}

kernel void calculateSpringForce(global const clSpringRecord* spring, global const float4* position,
                                 global const float4* velocity, global float4* force, ulong n,
                                 ulong numSprings, ulong slots)
{
    size_t item = get_global_id(0);
    if (item >= numSprings) return;
    float3 r;
    float len;
    applySpring(item, spring, position, velocity, force, slots, &r, &len);
}

kernel void calculateSpringForceAndJacobian(global const clSpringRecord* spring,
                                            global const float4* position,
                                            global const float4* velocity, global float4* force,
                                            global float4* j_PosX, global float4* j_PosY,
                                            global float4* j_PosZ, ulong n, ulong numSprings,
                                            ulong slots)
{
    size_t item = get_global_id(0);
    if (item >= numSprings) return;
    float3 r;
    float len;
    clSpringRecord s = applySpring(item, spring, position, velocity, force, slots, &r, &len);

    // Block a u uT + t I with t = k max(0, 1 - L0/|r|) and a = k - t.
    float3 rowX = (float3)(0.0f), rowY = (float3)(0.0f), rowZ = (float3)(0.0f);
    if (len > 0.0f) {
        float3 u = r / len;
        float t = s.springConstant * fmax(0.0f, 1.0f - s.restLength / len);
        float a = s.springConstant - t;
        rowX = a * u.x * u + (float3)(t, 0.0f, 0.0f);
        rowY = a * u.y * u + (float3)(0.0f, t, 0.0f);
        rowZ = a * u.z * u + (float3)(0.0f, 0.0f, t);
    }
    ulong eA = slotEntry(s.slotA + 1, s.massA, n);
    ulong eB = slotEntry(s.slotB + 1, s.massB, n);
    j_PosX[eA] = (float4)(rowX, 0.0f);
    j_PosY[eA] = (float4)(rowY, 0.0f);
    j_PosZ[eA] = (float4)(rowZ, 0.0f);
    j_PosX[eB] = (float4)(rowX, 0.0f);
    j_PosY[eB] = (float4)(rowY, 0.0f);
    j_PosZ[eB] = (float4)(rowZ, 0.0f);
}

kernel void calculateSpringDiagonal(global float4* j_PosX, global float4* j_PosY,
                                    global float4* j_PosZ, ulong n, ulong W)
{
    size_t m = get_global_id(0);
    if (m >= n) return;
    float4 sx = (float4)(0.0f), sy = (float4)(0.0f), sz = (float4)(0.0f);
    for (ulong e = 1; e < W; ++e) {
        sx += j_PosX[slotEntry(e, m, n)];
        sy += j_PosY[slotEntry(e, m, n)];
        sz += j_PosZ[slotEntry(e, m, n)];
    }
    j_PosX[m] = -sx;
    j_PosY[m] = -sy;
    j_PosZ[m] = -sz;
}

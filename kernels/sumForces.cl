// Force summation. Layouts (float4 vectors, w unused; n masses, W the total's Jacobian width):
//   force buffers: n*S vectors, entry i*S + s (S = the buffer's force slots; the total has S = 1);
//   Jacobian tables j_PosX..j_VelZ: n*W' vectors, entry s*n + i (W' the owner's width);
//   interaction index: n*W' ulong partner masses, same order; interaction count: n ulong.
// All kernels are one-dimensional, one work item per mass; items from n on do nothing.
//
// addForce(total, component, componentSlots, n): total[i] += the sum of the component's slots of i.
//
// addJacobian(tPX, tPY, tPZ, tVX, tVY, tVZ, tIndex, tCount,
//             cPX, cPY, cPZ, cVX, cVY, cVZ, cIndex, cCount, n, W):
//   merges the component's used slots of mass i into the total's row i: a partner already in the
//   row adds to its slot, a new partner takes the next free slot, and a partner that finds the row
//   full (W slots) is dropped. Slot 0 is kept for the mass itself. Writes only row i of the total.
//
// setIndexJacobian(tIndex, tCount, W, n, tPX, tPY, tPZ, tVX, tVY, tVZ):
//   zeroes the blocks of every used slot of mass i whose partner p does not name i among its used
//   slots (a pair dropped on one side is dropped on both, keeping the matrix symmetric), and names
//   the mass itself in every unused slot, so all W slots of every mass hold a valid mass index.
//   Writes only row i.

#include "kernelCommon.h"

kernel void addForce(global float4* total, global const float4* component, ulong componentSlots,
                     ulong n)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    float4 sum = total[i];
    for (ulong s = 0; s < componentSlots; ++s) sum.xyz += component[i * componentSlots + s].xyz;
    total[i] = sum;
}

kernel void addJacobian(global float4* tPX, global float4* tPY, global float4* tPZ,
                        global float4* tVX, global float4* tVY, global float4* tVZ,
                        global ulong* tIndex, global ulong* tCount, global const float4* cPX,
                        global const float4* cPY, global const float4* cPZ,
                        global const float4* cVX, global const float4* cVY,
                        global const float4* cVZ, global const ulong* cIndex,
                        global const ulong* cCount, ulong n, ulong W)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    ulong used = tCount[i];
    if (used == 0) {
        tIndex[i] = i;
        used = 1;
    }
    const ulong componentUsed = cCount[i];
    for (ulong c = 0; c < componentUsed; ++c) {
        const ulong from = slotEntry(c, i, n);
        const ulong partner = cIndex[from];
        if (partner >= n) continue;
        ulong slot = W;
        for (ulong s = 0; s < used; ++s)
            if (tIndex[slotEntry(s, i, n)] == partner) {
                slot = s;
                break;
            }
        if (slot == W) {
            if (used == W) continue;
            slot = used++;
            tIndex[slotEntry(slot, i, n)] = partner;
        }
        const ulong to = slotEntry(slot, i, n);
        tPX[to] += cPX[from];
        tPY[to] += cPY[from];
        tPZ[to] += cPZ[from];
        tVX[to] += cVX[from];
        tVY[to] += cVY[from];
        tVZ[to] += cVZ[from];
    }
    tCount[i] = used;
}

kernel void setIndexJacobian(global ulong* tIndex, global const ulong* tCount, ulong W, ulong n,
                             global float4* tPX, global float4* tPY, global float4* tPZ,
                             global float4* tVX, global float4* tVY, global float4* tVZ)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    const ulong used = tCount[i];
    for (ulong s = 1; s < used; ++s) {
        const ulong at = slotEntry(s, i, n);
        const ulong partner = tIndex[at];
        bool mutual = false;
        const ulong partnerUsed = tCount[partner];
        for (ulong t = 0; t < partnerUsed && !mutual; ++t)
            mutual = tIndex[slotEntry(t, partner, n)] == i;
        if (!mutual) {
            const float4 zero = (float4)(0.0f);
            tPX[at] = zero;
            tPY[at] = zero;
            tPZ[at] = zero;
            tVX[at] = zero;
            tVY[at] = zero;
            tVZ[at] = zero;
        }
    }
    for (ulong s = used; s < W; ++s) tIndex[slotEntry(s, i, n)] = i;
}

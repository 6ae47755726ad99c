// Sphere collisions through a hashed uniform grid kept on the device (collision scheme 2).
//
// Cells: cubes of edge e = cellSize.x; the cell of a point is floor(x / e) per axis, clamped to
// [-2^30, 2^30] so that neighbours stay in range. Hash of cell (x, y, z):
// (x + w.y * y + w.z * z) mod 2^32, taken unsigned, mod numCells (w = hashWeights).
// hashPair: uint2 (x: hash, y: mass index). Cell tables indexed by hash: start[h] the first
// sorted position with hash h or 0xFFFFFFFF, end[h] one past its last.
// With e <= 0 (no radius above 0) no spheres can touch: pair i gets hash i mod numCells and
// every force is zero.
//
// calculateHashedPosition(0: int4 hashWeights, 1: float4 cellSize, 2: uint numCells, 3: ulong n,
//                         4: float4 position[n], 5: uint2 positionHash[n])
//   item i < n writes pair i = (hash of mass i's cell, i).
// findCellBounds(0: uint2 positionHash[n] (sorted), 1: ulong n, 2: local uint keys[m + 1],
//                3: uint start[numCells], 4: uint end[numCells]); local size m
//   item p < n with p = 0 or a key change at p writes start[key p] = p and, for p > 0,
//   end[key p-1] = p; item n - 1 writes end[key n-1] = n.
// applyCollisions(0: float kC, 1: int4 hashWeights, 2: float4 cellSize, 3: uint numCells,
//                 4: ulong n, 5: uint start[], 6: uint end[], 7: uint2 positionHash[n] (sorted),
//                 8: float massRadius[n], 9: float4 position[n], 10: float4 force[n])
//   item p < n overwrites force[mass] of the mass at sorted position p: the sum over the masses
//   of the distinct buckets of its 27 neighbouring cells (each bucket once, even when two cells
//   share it) of the contact force of sphereContact.h.
// applyCollisionsAndJacobian(0-10 as above, 11-13: j_PosX, j_PosY, j_PosZ (float4[W n], entry
//                 s n + i), 14: ulong interactionParticleIndex[W n], 15: ulong numInteractions[n],
//                 16: ulong W, 17: ulong candidates[n W])
//   item p also writes slot 0 of its mass i's Jacobian row, and the contact keys of i's first
//   W - 1 partners in rank order into candidates[i W + s], s = 1 .. W - 1 (mass-major; unused
//   slots hold 0).
// keepMutualPartners(0: float kC, 1: ulong n, 2: float4 position[n], 3: ulong candidates[n W],
//                 4-6: j_PosX, j_PosY, j_PosZ, 7: ulong interactionParticleIndex[W n],
//                 8: ulong numInteractions[n], 9: ulong W), run after applyCollisionsAndJacobian
//   item i < n writes slots 1 .. W - 1 of mass i's row and numInteractions[i]: the candidates j of
//   i that also hold i among their candidates (sphereContact.h's kept pairs).
// Items from n on do nothing (findCellBounds items still meet its barrier).

#include "kernelCommon.h"
#include "sphereContact.h"

#define CELL_LIMIT 1073741824.0f
#define EMPTY_CELL 0xFFFFFFFFu

int cellOf(float x, float e)
{
    float q = floor(x / e);
    if (!(q >= -CELL_LIMIT)) q = -CELL_LIMIT;  // also NaN
    if (q > CELL_LIMIT) q = CELL_LIMIT;
    return (int)q;
}

int3 cellOfPoint(float3 x, float e)
{
    return (int3)(cellOf(x.x, e), cellOf(x.y, e), cellOf(x.z, e));
}

uint hashOf(int3 c, int4 w, uint numCells)
{
    uint h = (uint)c.x + (uint)w.y * (uint)c.y + (uint)w.z * (uint)c.z;
    return h % numCells;
}

// The distinct non-empty buckets of cell c and its 26 neighbours, in a fixed order; returns
// their count. Empty buckets are dropped first, so the duplicate test runs over few entries.
int neighbourBuckets(int3 c, int4 w, uint numCells, global const uint* start, uint* buckets)
{
    int count = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                uint h = hashOf(c + (int3)(dx, dy, dz), w, numCells);
                if (start[h] == EMPTY_CELL) continue;
                bool seen = false;
                for (int k = 0; k < count; ++k) seen = seen || buckets[k] == h;
                if (!seen) buckets[count++] = h;
            }
    return count;
}

kernel void calculateHashedPosition(int4 hashWeights, float4 cellSize, uint numCells, ulong n,
                                    global const float4* position, global uint2* positionHash)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float e = cellSize.x;
    uint h = e > 0.0f ? hashOf(cellOfPoint(position[i].xyz, e), hashWeights, numCells)
                      : (uint)(i % numCells);
    positionHash[i] = (uint2)(h, (uint)i);
}

kernel void findCellBounds(global const uint2* positionHash, ulong n, local uint* keys,
                           global uint* start, global uint* end)
{
    size_t p = get_global_id(0);
    size_t l = get_local_id(0);
    uint key = 0;
    if (p < n) {
        key = positionHash[p].x;
        keys[l + 1] = key;
        if (l == 0 && p > 0) keys[0] = positionHash[p - 1].x;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (p >= n) return;
    if (p == 0 || keys[l] != key) {
        start[key] = (uint)p;
        if (p > 0) end[keys[l]] = (uint)p;
    }
    if (p == n - 1) end[key] = (uint)n;
}

kernel void applyCollisions(float kC, int4 hashWeights, float4 cellSize, uint numCells, ulong n,
                            global const uint* start, global const uint* end,
                            global const uint2* positionHash, global const float* massRadius,
                            global const float4* position, global float4* force)
{
    size_t p = get_global_id(0);
    if (p >= n) return;
    uint i = positionHash[p].y;
    float e = cellSize.x;
    float3 f = (float3)(0.0f);
    if (e > 0.0f) {
        float3 xi = position[i].xyz;
        float ri = massRadius[i];
        uint buckets[27];
        int count = neighbourBuckets(cellOfPoint(xi, e), hashWeights, numCells, start, buckets);
        for (int b = 0; b < count; ++b) {
            uint t = end[buckets[b]];
            for (uint q = start[buckets[b]]; q < t; ++q) {
                uint j = positionHash[q].y;
                if (j != i) f += contactForce(kC, xi, position[j].xyz, ri, massRadius[j]);
            }
        }
    }
    force[i] = (float4)(f, 0.0f);
}

// The force pass of the Jacobian path: the force as applyCollisions sums it, slot 0 of the row
// with the self block, and the partner candidates that keepMutualPartners reads.
kernel void applyCollisionsAndJacobian(
    float kC, int4 hashWeights, float4 cellSize, uint numCells, ulong n, global const uint* start,
    global const uint* end, global const uint2* positionHash, global const float* massRadius,
    global const float4* position, global float4* force, global float4* j_PosX,
    global float4* j_PosY, global float4* j_PosZ, global ulong* interactionParticleIndex,
    global ulong* numInteractions, ulong W, global ulong* candidates)
{
    size_t p = get_global_id(0);
    if (p >= n) return;
    uint i = positionHash[p].y;
    float e = cellSize.x;
    float3 xi = position[i].xyz;
    float ri = massRadius[i];
    ulong slots = W - 1;
    global ulong* list = candidates + (ulong)i * W;

    contactRow row = emptyContactRow();
    uint buckets[27];
    int count =
        e > 0.0f ? neighbourBuckets(cellOfPoint(xi, e), hashWeights, numCells, start, buckets) : 0;
    for (int b = 0; b < count; ++b) {
        uint t = end[buckets[b]];
        for (uint q = start[buckets[b]]; q < t; ++q) {
            uint j = positionHash[q].y;
            if (j != i) addContact(&row, kC, slots, xi, ri, j, massRadius, position, list, 1);
        }
    }
    writeSelfSlot(&row, i, force, j_PosX, j_PosY, j_PosZ, interactionParticleIndex);
    for (ulong s = row.found + 1; s <= slots; ++s) list[s] = 0;
}

// The Jacobian pass: keeps candidate j of mass i only when i is also among j's candidates, that is
// among the first W - 1 partners of j, and writes slots 1 .. W - 1 of i's row and its count.
kernel void keepMutualPartners(float kC, ulong n, global const float4* position,
                               global const ulong* candidates, global float4* j_PosX,
                               global float4* j_PosY, global float4* j_PosZ,
                               global ulong* interactionParticleIndex,
                               global ulong* numInteractions, ulong W)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float3 xi = position[i].xyz;
    ulong kept = 0;
    for (ulong c = 1; c < W && candidates[i * W + c] != 0; ++c) {
        ulong j = keyPartner(candidates[i * W + c]);
        bool mutual = false;
        for (ulong s = 1; s < W && !mutual && candidates[j * W + s] != 0; ++s)
            mutual = keyPartner(candidates[j * W + s]) == i;
        if (mutual)
            writePartnerSlot(kC, n, ++kept, i, xi, j, position[j].xyz, j_PosX, j_PosY, j_PosZ,
                             interactionParticleIndex);
    }
    closeRow(n, W, kept, i, j_PosX, j_PosY, j_PosZ, interactionParticleIndex, numInteractions);
}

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
//   share it) of F = kC (r_i + r_j - d) (x_i - x_j) / d for overlapping spheres, none at d = 0.
// applyCollisionsAndJacobian(0-10 as above, 11-13: j_PosX, j_PosY, j_PosZ (float4[W n], entry
//                 s n + i), 14: ulong interactionParticleIndex[W n], 15: ulong numInteractions[n],
//                 16: ulong W)
//   item p also writes all W entries of its mass i: slot 0 the mass itself with minus the sum of
//   kC n nT over all contacts; slots 1 .. K the kept partners j with kC n nT; the rest index 0
//   and zero blocks; numInteractions[i] = 1 + K. A pair is kept when it is among the first W - 1
//   partners of both masses ranked by deeper overlap, then smaller (min, max) index pair.
// Items from n on do nothing (findCellBounds items still meet its barrier).

#pragma OPENCL FP_CONTRACT OFF

#define CELL_LIMIT 1073741824.0f
#define EMPTY_CELL 0xFFFFFFFFu

int cellOf(float x, float e)
{
    float q = floor(x / e);
    if (!(q >= -CELL_LIMIT)) q = -CELL_LIMIT;  // also NaN
    if (q > CELL_LIMIT) q = CELL_LIMIT;
    return (int)q;
}

int3 cellOfPoint(float3 x, float e) { return (int3)(cellOf(x.x, e), cellOf(x.y, e), cellOf(x.z, e)); }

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

// Identical to the brute-force law, so the schemes agree to the last bits per pair.
float overlapOf(float3 xi, float3 xj, float ri, float rj)
{
    float3 r = xi - xj;
    float d2 = dot(r, r);
    if (d2 == 0.0f) return 0.0f;
    return fmax(0.0f, (ri + rj) - sqrt(d2));
}

bool ranksBefore(float oa, ulong i, ulong j, float ob, ulong k, ulong l)
{
    if (oa != ob) return oa > ob;
    ulong a0 = min(i, j), a1 = max(i, j), b0 = min(k, l), b1 = max(k, l);
    return a0 < b0 || (a0 == b0 && a1 < b1);
}

void contactBlock(float kC, float3 xi, float3 xj, float3* rowX, float3* rowY, float3* rowZ)
{
    float3 r = xi - xj;
    float3 u = r / sqrt(dot(r, r));
    *rowX = (kC * u.x) * u;
    *rowY = (kC * u.y) * u;
    *rowZ = (kC * u.z) * u;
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
                if (j == i) continue;
                float3 xj = position[j].xyz;
                float o = overlapOf(xi, xj, ri, massRadius[j]);
                if (o > 0.0f) {
                    float3 r = xi - xj;
                    f += (kC * o / sqrt(dot(r, r))) * r;
                }
            }
        }
    }
    force[i] = (float4)(f, 0.0f);
}

// How many partners of mass j rank before its pair with mass i (overlap oij), up to limit.
ulong partnersAhead(uint j, uint i, float oij, ulong limit, int4 w, uint numCells, float e,
                    global const uint* start, global const uint* end,
                    global const uint2* positionHash, global const float* massRadius,
                    global const float4* position)
{
    float3 xj = position[j].xyz;
    float rj = massRadius[j];
    uint buckets[27];
    int count = neighbourBuckets(cellOfPoint(xj, e), w, numCells, start, buckets);
    ulong ahead = 0;
    for (int b = 0; b < count && ahead < limit; ++b) {
        uint t = end[buckets[b]];
        for (uint q = start[buckets[b]]; q < t && ahead < limit; ++q) {
            uint k = positionHash[q].y;
            if (k == j) continue;
            float ojk = overlapOf(xj, position[k].xyz, rj, massRadius[k]);
            if (ojk > 0.0f && ranksBefore(ojk, j, k, oij, i, j)) ++ahead;
        }
    }
    return ahead;
}

kernel void applyCollisionsAndJacobian(float kC, int4 hashWeights, float4 cellSize, uint numCells,
                                       ulong n, global const uint* start, global const uint* end,
                                       global const uint2* positionHash,
                                       global const float* massRadius,
                                       global const float4* position, global float4* force,
                                       global float4* j_PosX, global float4* j_PosY,
                                       global float4* j_PosZ,
                                       global ulong* interactionParticleIndex,
                                       global ulong* numInteractions, ulong W)
{
    size_t p = get_global_id(0);
    if (p >= n) return;
    uint i = positionHash[p].y;
    float e = cellSize.x;
    float3 xi = position[i].xyz;
    float ri = massRadius[i];
    ulong slots = W - 1;

    // Pass 1: force, self block, and the first W - 1 partners of i in rank order, kept sorted in
    // i's own index slots 1 .. found.
    float3 f = (float3)(0.0f);
    float3 sX = (float3)(0.0f), sY = (float3)(0.0f), sZ = (float3)(0.0f);
    ulong found = 0;
    uint buckets[27];
    int count = e > 0.0f ? neighbourBuckets(cellOfPoint(xi, e), hashWeights, numCells, start, buckets) : 0;
    for (int b = 0; b < count; ++b) {
        uint t = end[buckets[b]];
        for (uint q = start[buckets[b]]; q < t; ++q) {
            uint j = positionHash[q].y;
            if (j == i) continue;
            float3 xj = position[j].xyz;
            float o = overlapOf(xi, xj, ri, massRadius[j]);
            if (o <= 0.0f) continue;
            float3 r = xi - xj;
            f += (kC * o / sqrt(dot(r, r))) * r;
            float3 bX, bY, bZ;
            contactBlock(kC, xi, xj, &bX, &bY, &bZ);
            sX -= bX;
            sY -= bY;
            sZ -= bZ;
            ulong at = found;
            while (at > 0) {
                ulong c = interactionParticleIndex[at * n + i];
                float oc = overlapOf(xi, position[c].xyz, ri, massRadius[c]);
                if (!ranksBefore(o, i, j, oc, i, c)) break;
                if (at < slots) interactionParticleIndex[(at + 1) * n + i] = c;
                --at;
            }
            if (at < slots) {
                interactionParticleIndex[(at + 1) * n + i] = j;
                if (found < slots) ++found;
            }
        }
    }
    force[i] = (float4)(f, 0.0f);
    interactionParticleIndex[i] = i;
    j_PosX[i] = (float4)(sX, 0.0f);
    j_PosY[i] = (float4)(sY, 0.0f);
    j_PosZ[i] = (float4)(sZ, 0.0f);

    // Pass 2: keep candidate j only when i is also among the first W - 1 partners of j.
    ulong kept = 0;
    for (ulong c = 1; c <= found; ++c) {
        uint j = (uint)interactionParticleIndex[c * n + i];
        float3 xj = position[j].xyz;
        float oij = overlapOf(xi, xj, ri, massRadius[j]);
        if (partnersAhead(j, i, oij, slots, hashWeights, numCells, e, start, end, positionHash,
                          massRadius, position) >= slots)
            continue;
        ++kept;
        float3 bX, bY, bZ;
        contactBlock(kC, xi, xj, &bX, &bY, &bZ);
        ulong entry = kept * n + i;
        interactionParticleIndex[entry] = j;
        j_PosX[entry] = (float4)(bX, 0.0f);
        j_PosY[entry] = (float4)(bY, 0.0f);
        j_PosZ[entry] = (float4)(bZ, 0.0f);
    }
    for (ulong s = kept + 1; s < W; ++s) {
        ulong entry = s * n + i;
        interactionParticleIndex[entry] = 0;
        j_PosX[entry] = (float4)(0.0f);
        j_PosY[entry] = (float4)(0.0f);
        j_PosZ[entry] = (float4)(0.0f);
    }
    numInteractions[i] = 1 + kept;
}

// Sphere collisions by testing every pair; one work item per mass.
//
// Law: for every j != i whose sphere overlaps sphere i, with d = |x_i - x_j| and
//   overlap = r_i + r_j - d > 0:  F_i += kC * overlap * (x_i - x_j) / d.
// A compressed spring of rest length r_i + r_j: its kept block dF_i/dx_j is kC n nT (the
// negative transverse part is dropped so the system matrix stays positive definite), and the
// self block dF_i/dx_i is minus the sum of the blocks of all partners. Spheres at the same
// point (d = 0) do not interact, instead of giving 0/0.
//
// applySphericalCollisions(0: float kC, 1: ulong n, 2: float radius[n], 3: float4 position[n],
//                          4: float4 force[n])
//   item i < n overwrites force[i] (zero when nothing touches it).
// applySphericalCollisionsAndJacobian(0-4 as above, 5: j_PosX, 6: j_PosY, 7: j_PosZ
//                          (float4[W * n], slot-major, entry s * n + i, table X holding row x),
//                          8: ulong interactionParticleIndex[W * n], 9: ulong numInteractions[n],
//                          10: ulong W)
//   item i < n overwrites force[i] and all W entries of mass i: slot 0 the mass itself, slots
//   1 .. K the kept partners, the rest index 0 with zero blocks; numInteractions[i] = 1 + K.
//   Kept partners: the pair (i, j) is kept when it is among the first W - 1 partners of both i
//   and j in the order "deeper overlap first, then smaller (min, max) index pair", so a pair is
//   kept in both rows or in neither and the merged matrix stays symmetric.
// Items from n on do nothing.

#pragma OPENCL FP_CONTRACT OFF

// The overlap of spheres i and j, or 0 when they do not touch or sit at the same point.
// Symmetric to the last bit: swapping i and j only negates the difference vector.
float overlapOf(float3 xi, float3 xj, float ri, float rj)
{
    float3 r = xi - xj;
    float d2 = dot(r, r);
    if (d2 == 0.0f) return 0.0f;
    return fmax(0.0f, (ri + rj) - sqrt(d2));
}

// Pair (i, j) with overlap oa ranks before pair (k, l) with overlap ob.
bool ranksBefore(float oa, ulong i, ulong j, float ob, ulong k, ulong l)
{
    if (oa != ob) return oa > ob;
    ulong a0 = min(i, j), a1 = max(i, j), b0 = min(k, l), b1 = max(k, l);
    return a0 < b0 || (a0 == b0 && a1 < b1);
}

float3 collisionForce(float kC, ulong n, global const float* radius,
                      global const float4* position, size_t i)
{
    float3 xi = position[i].xyz;
    float ri = radius[i];
    float3 f = (float3)(0.0f);
    for (ulong j = 0; j < n; ++j) {
        if (j == i) continue;
        float3 xj = position[j].xyz;
        float o = overlapOf(xi, xj, ri, radius[j]);
        if (o > 0.0f) {
            float3 r = xi - xj;
            f += (kC * o / sqrt(dot(r, r))) * r;
        }
    }
    return f;
}

kernel void applySphericalCollisions(float kC, ulong n, global const float* radius,
                                     global const float4* position, global float4* force)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    force[i] = (float4)(collisionForce(kC, n, radius, position, i), 0.0f);
}

// Rows of kC n nT for the unit vector along x_i - x_j.
void contactBlock(float kC, float3 xi, float3 xj, float3* rowX, float3* rowY, float3* rowZ)
{
    float3 r = xi - xj;
    float3 u = r / sqrt(dot(r, r));
    *rowX = (kC * u.x) * u;
    *rowY = (kC * u.y) * u;
    *rowZ = (kC * u.z) * u;
}

kernel void applySphericalCollisionsAndJacobian(float kC, ulong n, global const float* radius,
                                                global const float4* position,
                                                global float4* force, global float4* j_PosX,
                                                global float4* j_PosY, global float4* j_PosZ,
                                                global ulong* interactionParticleIndex,
                                                global ulong* numInteractions, ulong W)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float3 xi = position[i].xyz;
    float ri = radius[i];
    ulong slots = W - 1;

    // Pass 1: the force, the self block over all contacts, and the first W - 1 partners of i
    // in rank order, kept sorted in i's own index slots 1 .. found.
    float3 f = (float3)(0.0f);
    float3 sX = (float3)(0.0f), sY = (float3)(0.0f), sZ = (float3)(0.0f);
    ulong found = 0;
    for (ulong j = 0; j < n; ++j) {
        if (j == i) continue;
        float3 xj = position[j].xyz;
        float o = overlapOf(xi, xj, ri, radius[j]);
        if (o <= 0.0f) continue;
        float3 r = xi - xj;
        f += (kC * o / sqrt(dot(r, r))) * r;
        float3 bX, bY, bZ;
        contactBlock(kC, xi, xj, &bX, &bY, &bZ);
        sX -= bX;
        sY -= bY;
        sZ -= bZ;
        // Insertion into the sorted candidate list.
        ulong at = found;
        while (at > 0) {
            ulong p = interactionParticleIndex[at * n + i];
            float op = overlapOf(xi, position[p].xyz, ri, radius[p]);
            if (!ranksBefore(o, i, j, op, i, p)) break;
            if (at < slots) interactionParticleIndex[(at + 1) * n + i] = p;
            --at;
        }
        if (at < slots) {
            interactionParticleIndex[(at + 1) * n + i] = j;
            if (found < slots) ++found;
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
        ulong j = interactionParticleIndex[c * n + i];
        float3 xj = position[j].xyz;
        float rj = radius[j];
        float oij = overlapOf(xi, xj, ri, rj);
        ulong ahead = 0;
        for (ulong k = 0; k < n && ahead < slots; ++k) {
            if (k == j) continue;
            float ojk = overlapOf(xj, position[k].xyz, rj, radius[k]);
            if (ojk > 0.0f && ranksBefore(ojk, j, k, oij, i, j)) ++ahead;
        }
        if (ahead >= slots) continue;
        ++kept;
        float3 bX, bY, bZ;
        contactBlock(kC, xi, xj, &bX, &bY, &bZ);
        ulong e = kept * n + i;
        interactionParticleIndex[e] = j;
        j_PosX[e] = (float4)(bX, 0.0f);
        j_PosY[e] = (float4)(bY, 0.0f);
        j_PosZ[e] = (float4)(bZ, 0.0f);
    }
    for (ulong s = kept + 1; s < W; ++s) {
        ulong e = s * n + i;
        interactionParticleIndex[e] = 0;
        j_PosX[e] = (float4)(0.0f);
        j_PosY[e] = (float4)(0.0f);
        j_PosZ[e] = (float4)(0.0f);
    }
    numInteractions[i] = 1 + kept;
}

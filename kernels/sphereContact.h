// Sphere contact of the three collision schemes, written once so that they agree to the last
// bit per pair; included by their kernel files (built with "-I" the OpenCL directory).
//
// Law: spheres i, j with d = |x_i - x_j| and overlap = r_i + r_j - d > 0 push apart:
//   F_i = kC * overlap * (x_i - x_j) / d.
// Spheres at the same point (d = 0) do not interact, instead of giving 0/0. The kept Jacobian
// block dF_i/dx_j is kC n nT (the negative transverse part is dropped so the system matrix stays
// positive definite); the self block dF_i/dx_i is minus the sum of the blocks of all contacts.
//
// Jacobian row of mass i (tables float4[W * n] and interactionParticleIndex, entry s * n + i):
// slot 0 the mass itself with the self block, slots 1 .. K the kept partners, the rest index 0
// with zero blocks; numInteractions[i] = 1 + K. A pair (i, j) is kept when it is among the first
// W - 1 partners of both i and j in the order "deeper overlap first, then smaller (min, max)
// index pair", so a pair is kept in both rows or in neither and the merged matrix stays symmetric.

#include "kernelCommon.h"

// The overlap of spheres i and j, or 0 when they do not touch or sit at the same point.
// Symmetric to the last bit: swapping i and j only negates the difference vector.
float overlapOf(float3 xi, float3 xj, float ri, float rj)
{
    float3 r = xi - xj;
    float d2 = dot(r, r);
    if (d2 == 0.0f) return 0.0f;
    return fmax(0.0f, (ri + rj) - sqrt(d2));
}

// The push on i from j for an overlap o > 0.
float3 pushOf(float kC, float o, float3 xi, float3 xj)
{
    float3 r = xi - xj;
    return (kC * o / sqrt(dot(r, r))) * r;
}

// The force on sphere i from sphere j; zero when they do not touch.
float3 contactForce(float kC, float3 xi, float3 xj, float ri, float rj)
{
    float o = overlapOf(xi, xj, ri, rj);
    return o > 0.0f ? pushOf(kC, o, xi, xj) : (float3)(0.0f);
}

// Pair (i, j) with overlap oa ranks before pair (k, l) with overlap ob.
bool ranksBefore(float oa, ulong i, ulong j, float ob, ulong k, ulong l)
{
    if (oa != ob) return oa > ob;
    ulong a0 = min(i, j), a1 = max(i, j), b0 = min(k, l), b1 = max(k, l);
    return a0 < b0 || (a0 == b0 && a1 < b1);
}

// The rank of mass i's contact with j (overlap o > 0) among i's contacts as one number, greater
// ranking first: for pairs that share i, "smaller (min, max) pair" is "smaller j", and a positive
// float's bits order as its value. Never 0, so 0 can mark an empty slot; j is below 2^32.
ulong contactKey(float o, ulong j)
{
    return ((ulong)as_uint(o) << 32) | (0xFFFFFFFFul - j);
}

ulong keyPartner(ulong key)
{
    return 0xFFFFFFFFul - (key & 0xFFFFFFFFul);
}

// Whether j's pair with candidate k ranks before j's pair with i (overlap oij); j at xj, radius rj.
bool ranksAhead(ulong j, ulong k, ulong i, float oij, float3 xj, float rj,
                global const float* radius, global const float4* position)
{
    if (k == j) return false;
    float ojk = overlapOf(xj, position[k].xyz, rj, radius[k]);
    return ojk > 0.0f && ranksBefore(ojk, j, k, oij, i, j);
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

// What a work item gathers for mass i while it visits i's candidates: the force, the self block,
// and the contact keys of its first W - 1 partners, kept in rank order in slots 1 .. found of a
// list (slot s at list[s * stride]).
typedef struct {
    float3 force;
    float3 selfX, selfY, selfZ;
    ulong found;
} contactRow;

contactRow emptyContactRow()
{
    contactRow row;
    row.force = row.selfX = row.selfY = row.selfZ = (float3)(0.0f);
    row.found = 0;
    return row;
}

// Adds candidate j of mass i (at xi, radius ri) to the row when the spheres touch; slots = W - 1.
void addContact(contactRow* row, float kC, ulong slots, float3 xi, float ri, ulong j,
                global const float* radius, global const float4* position, global ulong* list,
                ulong stride)
{
    float3 xj = position[j].xyz;
    float o = overlapOf(xi, xj, ri, radius[j]);
    if (o <= 0.0f) return;
    row->force += pushOf(kC, o, xi, xj);
    float3 bX, bY, bZ;
    contactBlock(kC, xi, xj, &bX, &bY, &bZ);
    row->selfX -= bX;
    row->selfY -= bY;
    row->selfZ -= bZ;
    // Insertion into the sorted list; keys of distinct partners differ.
    ulong key = contactKey(o, j);
    ulong at = row->found;
    while (at > 0) {
        ulong k = list[at * stride];
        if (k > key) break;
        if (at < slots) list[(at + 1) * stride] = k;
        --at;
    }
    if (at < slots) {
        list[(at + 1) * stride] = key;
        if (row->found < slots) ++row->found;
    }
}

// Writes the force on mass i and slot 0 of its row.
void writeSelfSlot(const contactRow* row, ulong i, global float4* force, global float4* j_PosX,
                   global float4* j_PosY, global float4* j_PosZ,
                   global ulong* interactionParticleIndex)
{
    force[i] = (float4)(row->force, 0.0f);
    interactionParticleIndex[i] = i;
    j_PosX[i] = (float4)(row->selfX, 0.0f);
    j_PosY[i] = (float4)(row->selfY, 0.0f);
    j_PosZ[i] = (float4)(row->selfZ, 0.0f);
}

// Writes kept partner j (at xj) of mass i (at xi) into slot s of i's row.
void writePartnerSlot(float kC, ulong n, ulong s, ulong i, float3 xi, ulong j, float3 xj,
                      global float4* j_PosX, global float4* j_PosY, global float4* j_PosZ,
                      global ulong* interactionParticleIndex)
{
    float3 bX, bY, bZ;
    contactBlock(kC, xi, xj, &bX, &bY, &bZ);
    ulong e = slotEntry(s, i, n);
    interactionParticleIndex[e] = j;
    j_PosX[e] = (float4)(bX, 0.0f);
    j_PosY[e] = (float4)(bY, 0.0f);
    j_PosZ[e] = (float4)(bZ, 0.0f);
}

// Clears the slots after the kept partners of mass i and records how many slots are in use.
void closeRow(ulong n, ulong W, ulong kept, ulong i, global float4* j_PosX, global float4* j_PosY,
              global float4* j_PosZ, global ulong* interactionParticleIndex,
              global ulong* numInteractions)
{
    for (ulong s = kept + 1; s < W; ++s) {
        ulong e = slotEntry(s, i, n);
        interactionParticleIndex[e] = 0;
        j_PosX[e] = (float4)(0.0f);
        j_PosY[e] = (float4)(0.0f);
        j_PosZ[e] = (float4)(0.0f);
    }
    numInteractions[i] = 1 + kept;
}

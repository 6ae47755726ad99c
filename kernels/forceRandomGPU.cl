// Thermal force from one counter-based Threefry-4x32 (20 rounds) stream per mass (Salmon et al.,
// "Parallel random numbers: as easy as 1, 2, 3", SC 2011).
//
// getRandomForce(0: uint4 key[n], 1: uint4 counter[n], 2: float magnitude, 3: float4 force[n],
//                4: ulong n)
//   force[i] = magnitude * (z0, z1, z2, 0) with z standard normal variates (Box-Muller).
// getRandomIntegers(0: uint4 key[n], 1: uint4 counter[n], 2: uint4 out[n], 3: ulong n)
//   out[i] = the four raw generator words.
// Each call draws threefry4x32(counter[i], key[i]) and advances counter[i] by one (word 0,
// carrying into word 1), so both kernels share one stream per mass. Items from n on do nothing.

#include "kernelCommon.h"
#include <Random123/threefry.h>

uint4 nextWords(global const uint4* key, global uint4* counter, size_t i)
{
    uint4 k = key[i];
    uint4 c = counter[i];
    threefry4x32_key_t tk = {{k.x, k.y, k.z, k.w}};
    threefry4x32_ctr_t tc = {{c.x, c.y, c.z, c.w}};
    threefry4x32_ctr_t r = threefry4x32(tc, tk);
    c.x += 1u;
    if (c.x == 0u) c.y += 1u;
    counter[i] = c;
    return (uint4)(r.v[0], r.v[1], r.v[2], r.v[3]);
}

// A word mapped into (0, 1]: its top 24 bits plus one, times 2^-24 (exact in float), so the
// logarithm below never sees 0.
float openClosedUnit(uint w)
{
    return (float)((w >> 8) + 1u) * 0x1.0p-24f;
}

kernel void getRandomForce(global const uint4* key, global uint4* counter, float magnitude,
                           global float4* force, ulong n)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    uint4 w = nextWords(key, counter, i);
    const float twoPi = 6.283185307179586f;
    float r0 = sqrt(-2.0f * log(openClosedUnit(w.x)));
    float r1 = sqrt(-2.0f * log(openClosedUnit(w.z)));
    float a0 = twoPi * openClosedUnit(w.y);
    float a1 = twoPi * openClosedUnit(w.w);
    force[i] = (float4)(magnitude * r0 * cos(a0), magnitude * r0 * sin(a0),
                        magnitude * r1 * cos(a1), 0.0f);
}

kernel void getRandomIntegers(global const uint4* key, global uint4* counter, global uint4* out,
                              ulong n)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    out[i] = nextWords(key, counter, i);
}

// The grid scale s of the hashed collision grid: weights (1, s, s*s) of a cell's integer
// coordinates in its hash; and the grid parameters both grid schemes bind to their kernels.
#pragma once

#include <CL/cl.h>

#include <cstdint>

// The first of the 20 fixed primes: scheme 1's grid scale, and scheme 2's when no prime passes.
constexpr int32_t firstGridScale = 3877;

// The first of 20 fixed primes (3877, 3881, ..., 5569) for which the 27 offsets a + b*s + c*s*s
// (a, b, c in {-1, 0, 1}), formed in 32-bit two's complement and read as unsigned, leave 27
// different remainders modulo numCells; -1, after a message on standard error, when none does.
// Since -1 wraps to 4294967295, no candidate passes when numCells divides 4294967295.
int32_t pickGridScale(uint32_t numCells);

// The hash weights (1, s, s*s, 0) of grid scale s, s*s formed in unsigned 32-bit arithmetic.
cl_int4 gridHashWeights(cl_int gridScale);

// The cell size (e, e, e, 0) in metres: e = cellFactor * the largest of the n radii (metres).
cl_float4 gridCellSize(const float* radius, cl_ulong n, float cellFactor);

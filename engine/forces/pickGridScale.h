// The grid scale s of the hashed collision grid: weights (1, s, s*s) of a cell's integer
// coordinates in its hash.
#pragma once

#include <cstdint>

// The first of 20 fixed primes (3877, 3881, ..., 5569) for which the 27 offsets a + b*s + c*s*s
// (a, b, c in {-1, 0, 1}), formed in 32-bit two's complement and read as unsigned, leave 27
// different remainders modulo numCells; -1, after a message on standard error, when none does.
// Since -1 wraps to 4294967295, no candidate passes when numCells divides 4294967295.
int32_t pickGridScale(uint32_t numCells);

/*
 * Picks the multiplier that hashes a cell's three integer coordinates, expands it into hash
 * weights, and sizes the cells from the largest radius. The scale search and the cell size are
 * independent of each other.
 */
#include "pickGridScale.h"

#include <algorithm>
#include <cstdio>

int32_t pickGridScale(uint32_t numCells) {
    static const int32_t candidates[20] = {firstGridScale, 3881, 3889, 3907, 4021, 4027, 4049, 4051, 4057, 4073,
                                           4789, 4793, 5503, 5519, 5521, 5527, 5531, 5557, 5563, 5569};
    for (int32_t s : candidates) {
        uint32_t residues[27];
        int k = 0;
        for (int32_t a = -1; a <= 1; ++a)
            for (int32_t b = -1; b <= 1; ++b)
                for (int32_t c = -1; c <= 1; ++c) {
                    // Two's-complement wrap done in unsigned arithmetic, where it is defined.
                    uint32_t us = uint32_t(s);
                    uint32_t offset = uint32_t(a) + uint32_t(b) * us + uint32_t(c) * us * us;
                    residues[k++] = offset % numCells;
                }
        // Sorting brings equal remainders together, so one pass over neighbours finds a repeat.
        // With fewer than 27 cells two remainders must coincide, and every candidate fails.
        std::sort(residues, residues + 27);
        if (std::adjacent_find(residues, residues + 27) == residues + 27) return s;
    }
    std::fprintf(stderr, "Error: Could not pick adequate grid scale in forceCollisionsUniformSphere2.\n");
    return -1;
}

cl_int4 gridHashWeights(cl_int gridScale) {
    return {{1, gridScale, cl_int(uint32_t(gridScale) * uint32_t(gridScale)), 0}};
}

cl_float4 gridCellSize(const float* radius, cl_ulong n, float cellFactor) {
    // Starting at zero gives a zero cell size when n is 0, and a NaN radius never wins the
    // comparison.
    float maxRadius = 0.0f;
    for (cl_ulong i = 0; i < n; ++i)
        if (radius[i] > maxRadius) maxRadius = radius[i];
    const float e = maxRadius * cellFactor;
    return {{e, e, e, 0}};
}

// Split and merge of the (key, value) pairs sorted by the key/value sort layer.
//
// splitPairs(pairs, keys, values, count): pairs holds count uint2 (x key, y value); work item
//   i < count writes keys[i] = pairs[i].x and values[i] = pairs[i].y.
// mergePairs(keys, values, pairs, count): work item i < count writes pairs[i] = (keys[i],
// values[i]). count is a 64-bit unsigned; work items at or beyond it write nothing.

#include "kernelCommon.h"

kernel void splitPairs(global const uint2* pairs, global uint* keys, global uint* values,
                       ulong count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    uint2 p = pairs[i];
    keys[i] = p.x;
    values[i] = p.y;
}

kernel void mergePairs(global const uint* keys, global const uint* values, global uint2* pairs,
                       ulong count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    pairs[i] = (uint2)(keys[i], values[i]);
}

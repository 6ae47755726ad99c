// The key/value sort layer's kernels: split and merge of the pairs around the GPU variant's
// library sort, and the CPU variant's own sort.
//
// splitPairs(pairs, keys, values, count): pairs holds count uint2 (x key, y value); work item
//   i < count writes keys[i] = pairs[i].x and values[i] = pairs[i].y.
// mergePairs(keys, values, pairs, count): work item i < count writes pairs[i] = (keys[i],
// values[i]). count is a 64-bit unsigned; work items at or beyond it write nothing.
// radixSortPairs(pairs, scratch, count): one work item sorts the count pairs by key, ascending and
//   stable: four passes of 8 key bits (least significant first), each a count of the digits and a
//   scatter in order between pairs and scratch, so the result ends in pairs. On a CPU device one
//   thread does this faster than a sort spread over many launches.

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

kernel void radixSortPairs(global uint2* pairs, global uint2* scratch, ulong count)
{
    if (get_global_id(0) != 0) return;
    uint start[256];
    global uint2* from = pairs;
    global uint2* to = scratch;
    for (uint shift = 0; shift < 32; shift += 8) {
        for (uint d = 0; d < 256; ++d) start[d] = 0;
        for (ulong k = 0; k < count; ++k) ++start[(from[k].x >> shift) & 255u];
        uint total = 0;
        for (uint d = 0; d < 256; ++d) {
            const uint digits = start[d];
            start[d] = total;
            total += digits;
        }
        for (ulong k = 0; k < count; ++k) {
            const uint2 p = from[k];
            to[start[(p.x >> shift) & 255u]++] = p;
        }
        global uint2* swap = from;
        from = to;
        to = swap;
    }
}

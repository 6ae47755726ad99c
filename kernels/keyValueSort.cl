// Split and merge of the (key, value) pairs sorted by the key/value sort layer.
//
// splitPairs(pairs, keys, values, count): pairs holds count uint2 (x key, y value); work item
//   i < count writes keys[i] = pairs[i].x and values[i] = pairs[i].y.
// mergePairs(keys, values, pairs, count): work item i < count writes pairs[i] = (keys[i], values[i]).
// count is a 64-bit unsigned; work items at or beyond it write nothing.

__kernel void splitPairs(__global const uint2* pairs, __global uint* keys, __global uint* values,
                         ulong count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    uint2 p = pairs[i];
    keys[i] = p.x;
    values[i] = p.y;
}

__kernel void mergePairs(__global const uint* keys, __global const uint* values,
                         __global uint2* pairs, ulong count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    pairs[i] = (uint2)(keys[i], values[i]);
}

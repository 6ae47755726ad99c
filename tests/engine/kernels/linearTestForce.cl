// Test force linear in positions and velocities, defined by its own Jacobian tables:
//   F_i = offset_i + sum over the used slots s of mass i (partner p) of
//         Jx_s * (x_p - reference_p) + Jv_s * v_p,
// with the tables slot-major (entry s*n + i), table X holding the x row of each block.
// calculateLinearForce(offset, reference, position, velocity, jPX, jPY, jPZ, jVX, jVY, jVZ,
//                      partnerIndex, partnerCount, force, n) writes force[i] for every i < n.

float rowTimes(float4 row, float3 v) { return row.x * v.x + row.y * v.y + row.z * v.z; }

__kernel void calculateLinearForce(__global const float4* offset, __global const float4* reference,
                                   __global const float4* position, __global const float4* velocity,
                                   __global const float4* jPX, __global const float4* jPY,
                                   __global const float4* jPZ, __global const float4* jVX,
                                   __global const float4* jVY, __global const float4* jVZ,
                                   __global const ulong* partnerIndex,
                                   __global const ulong* partnerCount, __global float4* force,
                                   ulong n)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    float3 f = offset[i].xyz;
    for (ulong s = 0; s < partnerCount[i]; ++s) {
        const ulong e = s * n + i;
        const ulong p = partnerIndex[e];
        const float3 dx = position[p].xyz - reference[p].xyz;
        const float3 v = velocity[p].xyz;
        f.x += rowTimes(jPX[e], dx) + rowTimes(jVX[e], v);
        f.y += rowTimes(jPY[e], dx) + rowTimes(jVY[e], v);
        f.z += rowTimes(jPZ[e], dx) + rowTimes(jVZ[e], v);
    }
    force[i] = (float4)(f, 0.0f);
}

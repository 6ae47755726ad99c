// Implicit Euler step. Unknowns: the velocity changes dv, unknown 3i + c for coordinate c of mass i.
// Layouts: float4 vectors (w unused); Jacobian tables and partner indices slot-major, entry s*n + i,
// k slots per mass, table X holding (dFx/dx_p, dFx/dy_p, dFx/dz_p) for the partner p, likewise Y, Z.
//
// generateSystem(dt, inverseMass, velocity, force, jPX, jPY, jPZ, jVX, jVY, jVZ, partnerIndex,
//                elements, columns, rhs, k, n), one work item per mass i < n:
//   inverseMass[i] = dt/m_i; with m_ref the mass of mass 0 (w = dt/m_ref = inverseMass[0]) writes
//   rows 3i..3i+2 of  (M - dt*dF/dv - dt^2*dF/dx)/m_ref * dv = w*(F + dt*(dF/dx)*v):
//   row r holds 3k entries at 3kr + 3s + c (slot s, partner coordinate c), column 3p + c, value
//   -w*Jv - w*dt*Jx, plus m_i/m_ref on the diagonal in the first slot naming the mass itself;
//   rhs[r] = w*(F_i + dt * sum over slots of Jx * v_p) for the row's coordinate.
//
// applyVelocityUpdate(dt, dv, position, velocity, n), one work item per mass i < n:
//   v_i += dv_i, then x_i += dt * v_i (the new velocity); w components are left as they are.

__kernel void generateSystem(float dt, __global const float* inverseMass,
                             __global const float4* velocity, __global const float4* force,
                             __global const float4* jPX, __global const float4* jPY,
                             __global const float4* jPZ, __global const float4* jVX,
                             __global const float4* jVY, __global const float4* jVZ,
                             __global const ulong* partnerIndex, __global float* elements,
                             __global uint* columns, __global float* rhs, ulong k, ulong n)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    const float w = inverseMass[0];
    const float diagonal = w / inverseMass[i];
    const float wdt = w * dt;
    float3 load = force[i].xyz;
    bool selfSeen = false;
    for (ulong s = 0; s < k; ++s) {
        const ulong e = s * n + i;
        const ulong p = partnerIndex[e];
        const float3 vp = velocity[p].xyz;
        const float3 px = jPX[e].xyz, py = jPY[e].xyz, pz = jPZ[e].xyz;
        const float3 vx = jVX[e].xyz, vy = jVY[e].xyz, vz = jVZ[e].xyz;
        load.x += dt * (px.x * vp.x + px.y * vp.y + px.z * vp.z);
        load.y += dt * (py.x * vp.x + py.y * vp.y + py.z * vp.z);
        load.z += dt * (pz.x * vp.x + pz.y * vp.y + pz.z * vp.z);
        const bool self = (p == i) && !selfSeen;
        selfSeen = selfSeen || self;
        const float3 rowP[3] = {px, py, pz};
        const float3 rowV[3] = {vx, vy, vz};
        for (uint a = 0; a < 3; ++a) {
            const ulong at = (3 * i + a) * 3 * k + 3 * s;
            const float3 values = -w * rowV[a] - wdt * rowP[a];
            elements[at] = values.x + ((self && a == 0) ? diagonal : 0.0f);
            elements[at + 1] = values.y + ((self && a == 1) ? diagonal : 0.0f);
            elements[at + 2] = values.z + ((self && a == 2) ? diagonal : 0.0f);
            columns[at] = (uint)(3 * p);
            columns[at + 1] = (uint)(3 * p + 1);
            columns[at + 2] = (uint)(3 * p + 2);
        }
    }
    rhs[3 * i] = w * load.x;
    rhs[3 * i + 1] = w * load.y;
    rhs[3 * i + 2] = w * load.z;
}

__kernel void applyVelocityUpdate(float dt, __global const float* dv, __global float4* position,
                                  __global float4* velocity, ulong n)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    float4 v = velocity[i];
    v.x += dv[3 * i];
    v.y += dv[3 * i + 1];
    v.z += dv[3 * i + 2];
    velocity[i] = v;
    float4 x = position[i];
    x.xyz += dt * v.xyz;
    position[i] = x;
}

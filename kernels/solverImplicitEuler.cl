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
//   v_i += dv_i, then x_i += dt * v_i (the new velocity, fused); w components are left as they are.

#pragma OPENCL FP_CONTRACT OFF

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
    x.xyz = fma((float3)(dt), v.xyz, x.xyz);  // one rounding, as on every device
    position[i] = x;
}

// Conjugate gradient on the system generateSystem wrote, entirely on the device. It solves the
// mass-weighted system A dv = b in the inner product weighted by w_i = m_ref/m_i (preconditioned CG
// with the diagonal preconditioner w), from dv = 0, until r.(w r) < 1e-16 * b.(w b) or the host's
// iteration limit. The host enqueues cgStart, then for iterations j = 1, 2, ...: cgProduct(j) and
// cgUpdate(j), and cgProduct(limit + 1) alone after the last one; it reads `status` after batches
// of iterations. Once the solve has stopped, every later launch does nothing, so the host may
// enqueue more iterations than are needed.
//
// Vectors: 3n floats, unknown 3i + c. `weights`: n floats w_i. Reductions are deterministic: each
// kernel runs `groups` work-groups of CG_LOCAL items (groups fixed by n alone), each item takes the
// masses i = item, item + CG_LOCAL*groups, ..., and work-group g writes partial sum g; the next
// kernel adds the partial sums in a fixed order. Only item 0 of work-group 0 writes `status`, and
// no kernel reads a status field that it writes itself.
//
// cgStart(rhs, weights, rzPartials, status, n): partial sums of b.(w b); clears the status.
//
// cgProduct(j, limit, elements, columns, weights, rhs, r, x, pA, pB, q, rzPartials, pqPartials,
//           status, k, n): rho = r.(w r) after iteration j - 1 (b.(w b) for j = 1). Stops the solve
//   when rho is 0 at j = 1 (x = 0), rho / b.(w b) < 1e-16, rho is not finite (x = NaN) or
//   j > limit; otherwise p_j = w r + beta p_(j-1) (p_1 = w b), beta = rho / rho of iteration j - 2,
//   q = A p_j, with partial sums of p_j.q. p_j goes to pA for odd j and to pB for even j; the
//   partners' entries of p_j are formed from r and p_(j-1) where they are read, so no item reads
//   an entry that another is writing. A's row of unknown 3i + a holds 3k entries at 3k(3i + a) + 3s
//   + c, the unknown of column 3p + c for the partner p of slot s.
//
// cgUpdate(j, weights, rhs, r, x, pA, pB, q, pqPartials, rzPartials, status, n): alpha = rho /
//   p_j.q, x += alpha p_j (x = alpha p_1 for j = 1), r -= alpha q (r = b - alpha q for j = 1),
//   with partial sums of r.(w r).

#define CG_LOCAL 64

enum { cgRunning = 0, cgConverged = 1, cgAtLimit = 2, cgNotFinite = 3 };

// Shared with the host; every field 32 bits.
typedef struct {
    uint verdict;     // cgRunning until cgProduct stops the solve
    uint iterations;  // iterations done when it stopped
    float residual;   // sqrt(rho / b.(w b)) when it stopped
    uint stopped;     // set by cgUpdate once a verdict stands
    float rhoZero;    // b.(w b)
    float rho[2];     // rho of iteration j - 1 at [(j - 1) & 1]
} cgStatus;

// The sum of one value per item of the work-group, in a fixed order; every item returns it.
float groupSum(float value, __local float* scratch)
{
    const uint l = get_local_id(0);
    scratch[l] = value;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint width = CG_LOCAL / 2; width > 0; width /= 2) {
        if (l < width) scratch[l] += scratch[l + width];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    const float sum = scratch[0];
    barrier(CLK_LOCAL_MEM_FENCE);
    return sum;
}

// The total of the previous kernel's partial sums, one per work-group.
float partialTotal(__global const float* partials, __local float* scratch)
{
    float sum = 0.0f;
    for (uint g = get_local_id(0); g < get_num_groups(0); g += CG_LOCAL) sum += partials[g];
    return groupSum(sum, scratch);
}

// Writes the work-group's partial sum.
void storePartial(float value, __global float* partials, __local float* scratch)
{
    const float sum = groupSum(value, scratch);
    if (get_local_id(0) == 0) partials[get_group_id(0)] = sum;
}

bool statusWriter(void)
{
    return get_global_id(0) == 0;
}

float weightedSquare(float3 r, float w)
{
    return r.x * (w * r.x) + r.y * (w * r.y) + r.z * (w * r.z);
}

__kernel __attribute__((reqd_work_group_size(CG_LOCAL, 1, 1)))
void cgStart(__global const float* rhs, __global const float* weights, __global float* rzPartials,
             __global cgStatus* status, ulong n)
{
    __local float scratch[CG_LOCAL];
    float sum = 0.0f;
    for (ulong i = get_global_id(0); i < n; i += get_global_size(0))
        sum += weightedSquare(vload3(i, rhs), weights[i]);
    storePartial(sum, rzPartials, scratch);
    if (statusWriter()) {
        status->verdict = cgRunning;
        status->stopped = 0;
    }
}

__kernel __attribute__((reqd_work_group_size(CG_LOCAL, 1, 1)))
void cgProduct(uint j, uint limit, __global const float* elements, __global const uint* columns,
               __global const float* weights, __global const float* rhs, __global const float* r,
               __global float* x, __global float* pA, __global float* pB, __global float* q,
               __global const float* rzPartials, __global float* pqPartials,
               __global cgStatus* status, ulong k, ulong n)
{
    __local float scratch[CG_LOCAL];
    if (status->stopped) return;
    const float rho = partialTotal(rzPartials, scratch);
    const float rhoZero = j == 1 ? rho : status->rhoZero;
    const float ratio = rho / rhoZero;
    uint verdict = cgRunning;
    if (!isfinite(rho))
        verdict = cgNotFinite;
    else if (j == 1 ? rho == 0.0f : ratio < 1e-16f)
        verdict = cgConverged;
    else if (j > limit)
        verdict = cgAtLimit;
    if (statusWriter()) {
        status->verdict = verdict;
        status->iterations = j - 1;
        status->residual = (j == 1 && rho == 0.0f) ? 0.0f : sqrt(fabs(ratio));
        status->rho[(j - 1) & 1] = rho;
        if (j == 1) status->rhoZero = rho;
    }
    if ((verdict == cgConverged && j == 1) || verdict == cgNotFinite) {
        const float value = verdict == cgNotFinite ? NAN : 0.0f;
        for (ulong i = get_global_id(0); i < n; i += get_global_size(0))
            vstore3((float3)(value), i, x);
    }
    if (verdict != cgRunning) return;

    const float beta = j == 1 ? 0.0f : rho / status->rho[j & 1];
    __global const float* residual = j == 1 ? rhs : r;
    __global const float* pIn = (j & 1) ? pB : pA;
    __global float* pOut = (j & 1) ? pA : pB;
    float sum = 0.0f;
    for (ulong i = get_global_id(0); i < n; i += get_global_size(0)) {
        const ulong row = 3 * i * 3 * k;
        float3 product = (float3)(0.0f);
        for (ulong s = 0; s < k; ++s) {
            const ulong p = columns[row + 3 * s] / 3;
            const float3 z = weights[p] * vload3(p, residual);
            const float3 pp = j == 1 ? z : z + beta * vload3(p, pIn);
            const float3 a0 = vload3(0, elements + row + 3 * s);
            const float3 a1 = vload3(0, elements + row + 3 * k + 3 * s);
            const float3 a2 = vload3(0, elements + row + 6 * k + 3 * s);
            product.x += a0.x * pp.x + a0.y * pp.y + a0.z * pp.z;
            product.y += a1.x * pp.x + a1.y * pp.y + a1.z * pp.z;
            product.z += a2.x * pp.x + a2.y * pp.y + a2.z * pp.z;
        }
        const float3 z = weights[i] * vload3(i, residual);
        const float3 own = j == 1 ? z : z + beta * vload3(i, pIn);
        vstore3(own, i, pOut);
        vstore3(product, i, q);
        sum += own.x * product.x + own.y * product.y + own.z * product.z;
    }
    storePartial(sum, pqPartials, scratch);
}

__kernel __attribute__((reqd_work_group_size(CG_LOCAL, 1, 1)))
void cgUpdate(uint j, __global const float* weights, __global const float* rhs, __global float* r,
              __global float* x, __global const float* pA, __global const float* pB,
              __global const float* q, __global const float* pqPartials, __global float* rzPartials,
              __global cgStatus* status, ulong n)
{
    __local float scratch[CG_LOCAL];
    if (status->verdict != cgRunning) {
        if (statusWriter()) status->stopped = 1;
        return;
    }
    const float alpha = status->rho[(j - 1) & 1] / partialTotal(pqPartials, scratch);
    __global const float* p = (j & 1) ? pA : pB;
    float sum = 0.0f;
    for (ulong i = get_global_id(0); i < n; i += get_global_size(0)) {
        const float3 step = alpha * vload3(i, p);
        vstore3(j == 1 ? step : vload3(i, x) + step, i, x);
        const float3 residual = (j == 1 ? vload3(i, rhs) : vload3(i, r)) - alpha * vload3(i, q);
        vstore3(residual, i, r);
        sum += weightedSquare(residual, weights[i]);
    }
    storePartial(sum, rzPartials, scratch);
}

// cgSolveInOneGroup(limit, elements, columns, weights, rhs, r, x, p, q, status, k, n): the whole
//   solve above in one work-group of CG_LOCAL items, for systems small enough that launches, not
//   arithmetic, would cost most: the same iterations, with the work-group's barriers in place of
//   the kernel boundaries. Leaves the same status.
__kernel __attribute__((reqd_work_group_size(CG_LOCAL, 1, 1)))
void cgSolveInOneGroup(uint limit, __global const float* elements, __global const uint* columns,
                       __global const float* weights, __global const float* rhs, __global float* r,
                       __global float* x, __global float* p, __global float* q,
                       __global cgStatus* status, ulong k, ulong n)
{
    __local float scratch[CG_LOCAL];
    const ulong first = get_local_id(0), stride = CG_LOCAL;
    float sum = 0.0f;
    for (ulong i = first; i < n; i += stride) {
        const float3 b = vload3(i, rhs);
        vstore3(b, i, r);
        vstore3(weights[i] * b, i, p);
        vstore3((float3)(0.0f), i, x);
        sum += weightedSquare(b, weights[i]);
    }
    const float rhoZero = groupSum(sum, scratch);
    float rho = rhoZero, ratio = 1.0f;
    uint verdict = rhoZero == 0.0f ? cgConverged : cgRunning, j = 0;
    barrier(CLK_GLOBAL_MEM_FENCE);
    while (verdict == cgRunning) {
        if (!isfinite(rho)) {
            verdict = cgNotFinite;
            for (ulong i = first; i < n; i += stride) vstore3((float3)(NAN), i, x);
            break;
        }
        if (j > 0 && ratio < 1e-16f) {
            verdict = cgConverged;
            break;
        }
        if (j == limit) {
            verdict = cgAtLimit;
            break;
        }
        ++j;
        sum = 0.0f;
        for (ulong i = first; i < n; i += stride) {
            const ulong row = 3 * i * 3 * k;
            float3 product = (float3)(0.0f);
            for (ulong s = 0; s < k; ++s) {
                const float3 pp = vload3(columns[row + 3 * s] / 3, p);
                const float3 a0 = vload3(0, elements + row + 3 * s);
                const float3 a1 = vload3(0, elements + row + 3 * k + 3 * s);
                const float3 a2 = vload3(0, elements + row + 6 * k + 3 * s);
                product.x += a0.x * pp.x + a0.y * pp.y + a0.z * pp.z;
                product.y += a1.x * pp.x + a1.y * pp.y + a1.z * pp.z;
                product.z += a2.x * pp.x + a2.y * pp.y + a2.z * pp.z;
            }
            vstore3(product, i, q);
            const float3 own = vload3(i, p);
            sum += own.x * product.x + own.y * product.y + own.z * product.z;
        }
        const float alpha = rho / groupSum(sum, scratch);
        sum = 0.0f;
        for (ulong i = first; i < n; i += stride) {
            vstore3(vload3(i, x) + alpha * vload3(i, p), i, x);
            const float3 residual = vload3(i, r) - alpha * vload3(i, q);
            vstore3(residual, i, r);
            sum += weightedSquare(residual, weights[i]);
        }
        const float next = groupSum(sum, scratch);
        ratio = next / rhoZero;
        const float beta = next / rho;
        rho = next;
        for (ulong i = first; i < n; i += stride)
            vstore3(weights[i] * vload3(i, r) + beta * vload3(i, p), i, p);
        barrier(CLK_GLOBAL_MEM_FENCE);
    }
    if (first == 0) {
        status->verdict = verdict;
        status->iterations = j;
        status->residual = j == 0 && verdict == cgConverged ? 0.0f : sqrt(fabs(ratio));
    }
}

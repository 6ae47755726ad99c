// Implicit Euler step. Unknowns: the velocity changes dv, unknown 3i + c for coordinate c of mass
// i. Layouts: float4 vectors (w unused); Jacobian tables and partner indices slot-major, entry s*n
// + i, W slots per mass, table X holding (dFx/dx_p, dFx/dy_p, dFx/dz_p) for the partner p, likewise
// Y, Z.
//
// generateSystem(dt, inverseMass, w, velocity, force, jPX, jPY, jPZ, jVX, jVY, jVZ, partnerIndex,
//                elements, rhs, W, n), one work item per mass i < n:
//   inverseMass[i] = dt/m_i; w = dt/m_ref for the reference mass m_ref (the smallest in
//   magnitude, chosen by the host); writes rows 3i..3i+2 of
//   (M - dt*dF/dv - dt^2*dF/dx)/m_ref * dv = w*(F + dt*(dF/dx)*v):
//   row r holds 3W entries at 3Wr + 3s + c, the coefficient of unknown 3p + c of the partner
//   p = partnerIndex[s*n + i] of slot s: -w*Jv - w*dt*Jx, plus m_i/m_ref on the diagonal in the
//   first slot naming the mass itself; rhs[r] = w*(F_i + dt * sum over slots of Jx * v_p) for the
//   row's coordinate. When one of the mass's 9W entries is not finite (a zero mass, an overflow),
//   its three rhs entries are NaN, so that the solve reports the system as not finite.
//
// applyVelocityUpdate(dt, dv, position, velocity, n), one work item per mass i < n:
//   v_i += dv_i, then x_i += dt * v_i (the new velocity, fused); w components are left as they are.

#include "kernelCommon.h"

kernel void generateSystem(float dt, global const float* inverseMass, float w,
                           global const float4* velocity, global const float4* force,
                           global const float4* jPX, global const float4* jPY,
                           global const float4* jPZ, global const float4* jVX,
                           global const float4* jVY, global const float4* jVZ,
                           global const ulong* partnerIndex, global float* elements,
                           global float* rhs, ulong W, ulong n)
{
    const ulong i = get_global_id(0);
    if (i >= n) return;
    const float diagonal = w / inverseMass[i];
    const float wdt = w * dt;
    float3 load = force[i].xyz;
    bool selfSeen = false, finite = true;
    for (ulong s = 0; s < W; ++s) {
        const ulong e = slotEntry(s, i, n);
        const ulong p = partnerIndex[e];
        const float3 vp = velocity[p].xyz;
        const float3 px = jPX[e].xyz, py = jPY[e].xyz, pz = jPZ[e].xyz;
        const float3 vx = jVX[e].xyz, vy = jVY[e].xyz, vz = jVZ[e].xyz;
        load.x += dt * (px.x * vp.x + px.y * vp.y + px.z * vp.z);
        load.y += dt * (py.x * vp.x + py.y * vp.y + py.z * vp.z);
        load.z += dt * (pz.x * vp.x + pz.y * vp.y + pz.z * vp.z);
        const bool self = (p == i) && !selfSeen;
        selfSeen = selfSeen || self;
        const float d = self ? diagonal : 0.0f;
        const ulong at = 3 * i * 3 * W + 3 * s;
        const float3 ex = -w * vx - wdt * px + (float3)(d, 0.0f, 0.0f);
        const float3 ey = -w * vy - wdt * py + (float3)(0.0f, d, 0.0f);
        const float3 ez = -w * vz - wdt * pz + (float3)(0.0f, 0.0f, d);
        finite = finite && all(isfinite(ex)) && all(isfinite(ey)) && all(isfinite(ez));
        vstore3(ex, 0, elements + at);
        vstore3(ey, 0, elements + at + 3 * W);
        vstore3(ez, 0, elements + at + 6 * W);
    }
    vstore3(finite ? w * load : (float3)(NAN), i, rhs);
}

kernel void applyVelocityUpdate(float dt, global const float* dv, global float4* position,
                                global float4* velocity, ulong n)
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
// with the diagonal preconditioner w), from dv = 0, until r.(w r) < tolerance * b.(w b) or the
// host's iteration limit, r being the recursive residual (r -= alpha A p, never recomputed as
// b - A dv; in single precision the true residual stops falling near a few 1e-7 of b, while the
// recursive one goes on). The solve stops as not finite (dv = NaN, residual NaN) as soon as A, b
// or an iterate is not finite: A through b (generateSystem), b and r through r.(w r), p and A p
// through p.Ap, which makes the step length NaN. The host enqueues cgStart, then for iterations
// j = 1, 2, ...: cgProduct(j) and cgUpdate(j), and cgProduct(limit + 1) alone after the last one;
// it reads `status` after batches of iterations. Once the solve has stopped, every later launch
// does nothing, so the host may enqueue more iterations than are needed.
//
// Vectors: 3n floats, unknown 3i + c. `weights`: n floats w_i. Reductions are deterministic: each
// kernel runs `groups` work-groups of CG_LOCAL items (groups fixed by n alone), each item takes a
// contiguous run of masses (massRun), and work-group g writes partial sum g; the next kernel adds
// the partial sums in a fixed order. Only item 0 of work-group 0 writes `status`, and
// no kernel reads a status field that it writes itself.
//
// cgStart(rhs, weights, rzPartials, status, n): partial sums of b.(w b); clears the status.
//
// cgProduct(j, limit, tolerance, elements, partners, weights, rhs, r, x, pA, pB, q, rzPartials,
//           pqPartials, status, W, n): rho = r.(w r) after iteration j - 1 (b.(w b) for j = 1).
//   Stops the solve when rho is not finite (x = NaN), rho is 0 at j = 1 (x = 0),
//   rho / b.(w b) < tolerance or j > limit; otherwise p_j = w r + beta p_(j-1) (p_1 = w b),
//   beta = rho / rho of iteration j - 2, q = A p_j, with partial sums of p_j.q. p_j goes to pA for
//   odd j and to pB for even j; the partners' entries of p_j are formed from r and p_(j-1) where
//   they are read, so no item reads an entry that another is writing. A's row of unknown 3i + a
//   holds 3W entries at 3W(3i + a) + 3s + c, the coefficient of unknown 3p + c for the partner
//   p = partners[s*n + i] of slot s (the total force's interaction index).
//
// cgUpdate(j, weights, rhs, r, x, pA, pB, q, pqPartials, rzPartials, status, n): alpha = rho /
//   p_j.q, x += alpha p_j (x = alpha p_1 for j = 1), r -= alpha q (r = b - alpha q for j = 1),
//   with partial sums of r.(w r); alpha is NaN when p_j.q is not finite.

#define CG_LOCAL 64

enum { cgRunning = 0, cgConverged = 1, cgAtLimit = 2, cgNotFinite = 3 };

// Shared with the host; every field 32 bits.
typedef struct {
    uint verdict;     // cgRunning until cgProduct stops the solve
    uint iterations;  // iterations done when it stopped
    float residual;   // sqrt(rho / b.(w b)) when it stopped; NaN when not finite
    uint stopped;     // set by cgUpdate once a verdict stands
    float rhoZero;    // b.(w b)
    float rho[2];     // rho of iteration j - 1 at [(j - 1) & 1]
} cgStatus;

// The sum of one value per item of the work-group, added by item 0 in item order (two barriers,
// cheaper than a tree where work-groups run as loops); every item returns it. scratch holds
// CG_LOCAL + 1 floats.
float groupSum(float value, local float* scratch)
{
    const uint l = get_local_id(0);
    scratch[l] = value;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (l == 0) {
        float sum = 0.0f;
        for (uint m = 0; m < CG_LOCAL; ++m) sum += scratch[m];
        scratch[CG_LOCAL] = sum;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    return scratch[CG_LOCAL];
}

// The total of the previous kernel's partial sums, one per work-group.
float partialTotal(global const float* partials, local float* scratch)
{
    float sum = 0.0f;
    for (uint g = get_local_id(0); g < get_num_groups(0); g += CG_LOCAL) sum += partials[g];
    return groupSum(sum, scratch);
}

// Writes the work-group's partial sum.
void storePartial(float value, global float* partials, local float* scratch)
{
    const float sum = groupSum(value, scratch);
    if (get_local_id(0) == 0) partials[get_group_id(0)] = sum;
}

// The masses [x, y) of work item `item` of `items`: contiguous runs in item order, so that each
// item streams through memory.
ulong2 massRun(ulong item, ulong items, ulong n)
{
    const ulong length = (n + items - 1) / items;
    return (ulong2)(min(item * length, n), min((item + 1) * length, n));
}

// The run of this work item among all of the launch's.
ulong2 globalRun(ulong n)
{
    return massRun(get_global_id(0), get_global_size(0), n);
}

// Kernels of the solve run in work-groups of CG_LOCAL items.
#define CG_KERNEL kernel __attribute__((reqd_work_group_size(CG_LOCAL, 1, 1))) void

// Adds the 3x3 block at e (rows `width` apart) times (x, y, z) to (qx, qy, qz).
void addBlockTimes(global const float* e, uint width, float x, float y, float z, float* qx,
                   float* qy, float* qz)
{
    *qx += e[0] * x + e[1] * y + e[2] * z;
    *qy += e[width] * x + e[width + 1] * y + e[width + 2] * z;
    *qz += e[2 * width] * x + e[2 * width + 1] * y + e[2 * width + 2] * z;
}

bool statusWriter(void)
{
    return get_global_id(0) == 0;
}

float weightedSquare(float3 r, float w)
{
    return r.x * (w * r.x) + r.y * (w * r.y) + r.z * (w * r.z);
}

// alpha = rho / p.Ap, NaN when p.Ap is not finite (where the quotient could read 0 and leave the
// iterate as it is), so that the next r.(w r) stops the solve.
float stepLength(float rho, float pq)
{
    return isfinite(pq) ? rho / pq : NAN;
}

CG_KERNEL cgStart(global const float* rhs, global const float* weights, global float* rzPartials,
                  global cgStatus* status, ulong n)
{
    local float scratch[CG_LOCAL + 1];
    const ulong2 run = globalRun(n);
    float sum = 0.0f;
    for (ulong i = run.x; i < run.y; ++i) sum += weightedSquare(vload3(i, rhs), weights[i]);
    storePartial(sum, rzPartials, scratch);
    if (statusWriter()) {
        status->verdict = cgRunning;
        status->stopped = 0;
    }
}

CG_KERNEL cgProduct(uint j, uint limit, float tolerance, global const float* elements,
                    global const ulong* partners, global const float* weights,
                    global const float* rhs, global const float* r, global float* x,
                    global float* pA, global float* pB, global float* q,
                    global const float* rzPartials, global float* pqPartials,
                    global cgStatus* status, ulong W, ulong n)
{
    local float scratch[CG_LOCAL + 1];
    const ulong2 run = globalRun(n);
    if (status->stopped) return;
    const float rho = partialTotal(rzPartials, scratch);
    const float rhoZero = j == 1 ? rho : status->rhoZero;
    const float ratio = rho / rhoZero;
    uint verdict = cgRunning;
    if (!isfinite(rho))
        verdict = cgNotFinite;
    else if (j == 1 ? rho == 0.0f : ratio < tolerance)
        verdict = cgConverged;
    else if (j > limit)
        verdict = cgAtLimit;
    if (statusWriter()) {
        status->verdict = verdict;
        status->iterations = j - 1;
        status->residual = verdict == cgNotFinite               ? NAN
                           : (j == 1 && verdict == cgConverged) ? 0.0f
                                                                : sqrt(fabs(ratio));
        status->rho[(j - 1) & 1] = rho;
        if (j == 1) status->rhoZero = rho;
    }
    if ((verdict == cgConverged && j == 1) || verdict == cgNotFinite) {
        const float value = verdict == cgNotFinite ? NAN : 0.0f;
        for (ulong i = run.x; i < run.y; ++i) vstore3((float3)(value), i, x);
    }
    if (verdict != cgRunning) return;

    // p_1 = w b + 0 * b: the same value, without a branch in the loop (b is finite here).
    const float beta = j == 1 ? 0.0f : rho / status->rho[j & 1];
    global const float* residual = j == 1 ? rhs : r;
    global const float* pIn = j == 1 ? rhs : (j & 1) ? pB : pA;
    global float* pOut = (j & 1) ? pA : pB;
    const uint width = 3 * (uint)W;
    float sum = 0.0f;
    for (ulong i = run.x; i < run.y; ++i) {
        const uint row = 3 * (uint)i * width;
        float qx = 0.0f, qy = 0.0f, qz = 0.0f;
        float3 own;
        bool ownFormed = false;  // slot 0 names the mass itself, so this is formed there
        for (uint e = row, s = 0; s < W; e += 3, ++s) {
            const ulong partner = partners[slotEntry(s, i, n)];
            const ulong c = 3 * partner;
            const float wp = weights[partner];
            const float px = wp * residual[c] + beta * pIn[c];
            const float py = wp * residual[c + 1] + beta * pIn[c + 1];
            const float pz = wp * residual[c + 2] + beta * pIn[c + 2];
            addBlockTimes(elements + e, width, px, py, pz, &qx, &qy, &qz);
            if (!ownFormed && partner == i) {
                own = (float3)(px, py, pz);
                ownFormed = true;
            }
        }
        if (!ownFormed) own = weights[i] * vload3(i, residual) + beta * vload3(i, pIn);
        const float3 product = (float3)(qx, qy, qz);
        vstore3(own, i, pOut);
        vstore3(product, i, q);
        sum += own.x * product.x + own.y * product.y + own.z * product.z;
    }
    storePartial(sum, pqPartials, scratch);
}

CG_KERNEL cgUpdate(uint j, global const float* weights, global const float* rhs, global float* r,
                   global float* x, global const float* pA, global const float* pB,
                   global const float* q, global const float* pqPartials, global float* rzPartials,
                   global cgStatus* status, ulong n)
{
    local float scratch[CG_LOCAL + 1];
    const ulong2 run = globalRun(n);
    if (status->verdict != cgRunning) {
        if (statusWriter()) status->stopped = 1;
        return;
    }
    const float alpha = stepLength(status->rho[(j - 1) & 1], partialTotal(pqPartials, scratch));
    global const float* p = (j & 1) ? pA : pB;
    float sum = 0.0f;
    for (ulong i = run.x; i < run.y; ++i) {
        const float3 step = alpha * vload3(i, p);
        vstore3(j == 1 ? step : vload3(i, x) + step, i, x);
        const float3 residual = (j == 1 ? vload3(i, rhs) : vload3(i, r)) - alpha * vload3(i, q);
        vstore3(residual, i, r);
        sum += weightedSquare(residual, weights[i]);
    }
    storePartial(sum, rzPartials, scratch);
}

// cgSolveInOneGroup(limit, tolerance, elements, partners, weights, rhs, r, x, p, q, status, W, n):
//   the whole solve above in one work-group of CG_LOCAL items, for systems small enough that
//   launches, not arithmetic, would cost most: the same iterations, with the work-group's barriers
//   in place of the kernel boundaries. Leaves the same status.
CG_KERNEL cgSolveInOneGroup(uint limit, float tolerance, global const float* elements,
                            global const ulong* partners, global const float* weights,
                            global const float* rhs, global float* r, global float* x,
                            global float* p, global float* q, global cgStatus* status, ulong W,
                            ulong n)
{
    local float scratch[CG_LOCAL + 1];
    const ulong item = get_local_id(0);
    const ulong2 run = massRun(item, CG_LOCAL, n);
    const uint width = 3 * (uint)W;
    float sum = 0.0f;
    for (ulong i = run.x; i < run.y; ++i) {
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
            for (ulong i = run.x; i < run.y; ++i) vstore3((float3)(NAN), i, x);
            break;
        }
        if (j > 0 && ratio < tolerance) {
            verdict = cgConverged;
            break;
        }
        if (j == limit) {
            verdict = cgAtLimit;
            break;
        }
        ++j;
        sum = 0.0f;
        for (ulong i = run.x; i < run.y; ++i) {
            const uint row = 3 * (uint)i * width;
            float qx = 0.0f, qy = 0.0f, qz = 0.0f;
            for (uint e = row, s = 0; s < W; e += 3, ++s) {
                const ulong c = 3 * partners[slotEntry(s, i, n)];
                addBlockTimes(elements + e, width, p[c], p[c + 1], p[c + 2], &qx, &qy, &qz);
            }
            const float3 product = (float3)(qx, qy, qz);
            vstore3(product, i, q);
            const float3 own = vload3(i, p);
            sum += own.x * product.x + own.y * product.y + own.z * product.z;
        }
        const float alpha = stepLength(rho, groupSum(sum, scratch));
        sum = 0.0f;
        for (ulong i = run.x; i < run.y; ++i) {
            vstore3(vload3(i, x) + alpha * vload3(i, p), i, x);
            const float3 residual = vload3(i, r) - alpha * vload3(i, q);
            vstore3(residual, i, r);
            sum += weightedSquare(residual, weights[i]);
        }
        const float next = groupSum(sum, scratch);
        ratio = next / rhoZero;
        const float beta = next / rho;
        rho = next;
        for (ulong i = run.x; i < run.y; ++i)
            vstore3(weights[i] * vload3(i, r) + beta * vload3(i, p), i, p);
        barrier(CLK_GLOBAL_MEM_FENCE);
    }
    if (item == 0) {
        status->verdict = verdict;
        status->iterations = j;
        status->residual = verdict == cgNotFinite               ? NAN
                           : (j == 0 && verdict == cgConverged) ? 0.0f
                                                                : sqrt(fabs(ratio));
    }
}

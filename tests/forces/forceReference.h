// Double-precision host references of the chain force laws and their Jacobians, for tests.
//
// Independent of the device code: every law is written out again here in double precision.
// Conventions shared with the device forces:
//  - a Jacobian block J = dF_i/dx_p is a row-major 3x3 matrix: J[a][b] = dF_i[a]/dx_p[b];
//  - the "kept" block is the block the device writes: the axial part along the line of centres
//    is exact, the transverse part is clamped at zero, so the system matrix stays positive
//    definite;
//  - two masses at the same point give zero force and a zero block (0/0 otherwise).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace forceReference {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
// Row-major 3x3 block, zero when value-initialised (Mat3{}).
struct Mat3 {
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3>& operator[](std::size_t r) { return m[r]; }
    const std::array<double, 3>& operator[](std::size_t r) const { return m[r]; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator-(Vec3 a) {
    return {-a.x, -a.y, -a.z};
}
inline Vec3 operator*(double s, Vec3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(Vec3 a) {
    return std::sqrt(dot(a, a));
}
inline double component(Vec3 a, int c) {
    return c == 0 ? a.x : (c == 1 ? a.y : a.z);
}

// The net force and net torque about the origin of forces f acting at points x, with the sum of
// the force magnitudes as the scale of both.
struct balance {
    Vec3 force, torque;
    double magnitude = 0;
};
inline balance netForceAndTorque(const std::vector<Vec3>& x, const std::vector<Vec3>& f) {
    balance b;
    for (std::size_t i = 0; i < f.size(); ++i) {
        b.force = b.force + f[i];
        b.torque = b.torque + cross(x[i], f[i]);
        b.magnitude += norm(f[i]);
    }
    return b;
}

inline Mat3 zeroMat() {
    return Mat3{};
}
inline Mat3 operator+(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][j] + b[i][j];
    return r;
}
inline Mat3 operator*(double s, const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = s * a[i][j];
    return r;
}
// Largest absolute entry.
inline double maxAbs(const Mat3& a) {
    double m = 0;
    for (const auto& row : a.m)
        for (double v : row)
            m = std::max(m, std::fabs(v));
    return m;
}

// Positions or velocities from an array of four-float vectors (x, y, z, w).
inline std::vector<Vec3> fromXYZW(const float* xyzw, std::size_t n) {
    std::vector<Vec3> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = {xyzw[4 * i], xyzw[4 * i + 1], xyzw[4 * i + 2]};
    return r;
}

// a * n nT + t * (I - n nT) for a unit vector n.
inline Mat3 axialTransverse(Vec3 n, double axial, double transverse) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double nn = component(n, i) * component(n, j);
            r[i][j] = axial * nn + transverse * ((i == j ? 1.0 : 0.0) - nn);
        }
    return r;
}

// The kept part of any block J of a central force along n: its axial part nT J n, and the mean
// of its transverse diagonal clamped at zero. Applied to a finite-difference block this gives
// what the device is expected to write.
inline Mat3 keptPart(const Mat3& J, Vec3 n) {
    double axial = 0, trace = 0;
    for (int i = 0; i < 3; ++i) {
        trace += J[i][i];
        for (int j = 0; j < 3; ++j)
            axial += component(n, i) * J[i][j] * component(n, j);
    }
    double transverse = std::max(0.0, (trace - axial) / 2);
    return axialTransverse(n, axial, transverse);
}

// ---------------------------------------------------------------------------------------------
// Springs: F_A = k (|r| - L0) r/|r| + d (v_B - v_A), r = x_B - x_A; F_B = -F_A.

inline Vec3 springForceOnA(Vec3 xA, Vec3 xB, Vec3 vA, Vec3 vB, double k, double L0, double d) {
    Vec3 r = xB - xA;
    double len = norm(r);
    Vec3 f = d * (vB - vA);
    if (len > 0) f = f + (k * (len - L0) / len) * r;
    return f;
}

// Exact dF_A/dx_B = k [n nT + (1 - L0/|r|)(I - n nT)]; dF_B/dx_A is the same block.
inline Mat3 springBlockExact(Vec3 xA, Vec3 xB, double k, double L0) {
    Vec3 r = xB - xA;
    double len = norm(r);
    if (len == 0) return zeroMat();
    return axialTransverse((1.0 / len) * r, k, k * (1 - L0 / len));
}

// The block the device writes: transverse part clamped at zero.
inline Mat3 springBlockKept(Vec3 xA, Vec3 xB, double k, double L0) {
    Vec3 r = xB - xA;
    double len = norm(r);
    if (len == 0) return zeroMat();
    return axialTransverse((1.0 / len) * r, k, k * std::max(0.0, 1 - L0 / len));
}

// ---------------------------------------------------------------------------------------------
// Hinges: U = (kH/4)(|u| + |v|)(1 - cos t), u = x_B - x_A, v = x_C - x_B; forces -grad U.

inline double hingeEnergy(Vec3 xA, Vec3 xB, Vec3 xC, double kH) {
    Vec3 u = xB - xA, v = xC - xB;
    double a = norm(u), b = norm(v);
    if (a == 0 || b == 0) return 0;
    return kH / 4 * (a + b) * (1 - dot(u, v) / (a * b));
}

// Forces on A, B and C.
inline std::array<Vec3, 3> hingeForces(Vec3 xA, Vec3 xB, Vec3 xC, double kH) {
    Vec3 u = xB - xA, v = xC - xB;
    double a = norm(u), b = norm(v);
    if (a == 0 || b == 0) return {};
    Vec3 uh = (1 / a) * u, vh = (1 / b) * v;
    double c = dot(uh, vh);
    double q = kH / 4;
    // dU/du and dU/dv.
    Vec3 gu = q * ((1 - c) * uh - ((a + b) / a) * (vh - c * uh));
    Vec3 gv = q * ((1 - c) * vh - ((a + b) / b) * (uh - c * vh));
    Vec3 fA = gu, fC = -gv;
    return {fA, -(fA + fC), fC};
}

// <cos t> of a trimer with bonds of length s under the energy above at temperature kT:
// L(x) = coth x - 1/x with x = kH s / (2 kT).
inline double langevin(double x) {
    return 1 / std::tanh(x) - 1 / x;
}

// ---------------------------------------------------------------------------------------------
// Sphere collisions, all pairs: F_i = kC (r_i + r_j - d) (x_i - x_j)/d for every overlapping
// j != i, d = |x_i - x_j|. Each pair is a compressed spring of rest length r_i + r_j, so its kept
// block dF_i/dx_j is kC n nT; the self block dF_i/dx_i is minus the sum of the kept blocks of
// all overlapping partners.

// The overlap r_i + r_j - d of a pair, or a value <= 0 when the spheres do not touch or sit at
// the same point (no contact then).
inline double collisionOverlap(Vec3 xi, Vec3 xj, double ri, double rj) {
    double d = norm(xi - xj);
    if (d == 0) return 0;
    return ri + rj - d;
}

inline Vec3 collisionPairForce(Vec3 xi, Vec3 xj, double ri, double rj, double kC) {
    double overlap = collisionOverlap(xi, xj, ri, rj);
    if (overlap <= 0) return {};
    Vec3 r = xi - xj;
    return (kC * overlap / norm(r)) * r;
}

inline std::vector<Vec3> collisionForces(const std::vector<Vec3>& x, const std::vector<double>& radius,
                                         double kC) {
    std::vector<Vec3> f(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j)
            if (j != i) f[i] = f[i] + collisionPairForce(x[i], x[j], radius[i], radius[j], kC);
    return f;
}

// Kept dF_i/dx_j of one pair: kC n nT when the spheres overlap, zero otherwise.
inline Mat3 collisionBlock(Vec3 xi, Vec3 xj, double ri, double rj, double kC) {
    if (collisionOverlap(xi, xj, ri, rj) <= 0) return zeroMat();
    Vec3 r = xi - xj;
    return axialTransverse((1 / norm(r)) * r, kC, 0);
}

// Exact dF_i/dx_j of one pair (transverse part negative while the spheres overlap).
inline Mat3 collisionBlockExact(Vec3 xi, Vec3 xj, double ri, double rj, double kC) {
    if (collisionOverlap(xi, xj, ri, rj) <= 0) return zeroMat();
    Vec3 r = xi - xj;
    double d = norm(r);
    return axialTransverse((1 / d) * r, kC, kC * (1 - (ri + rj) / d));
}

// Kept self block dF_i/dx_i: minus the kept blocks of all overlapping partners.
inline Mat3 collisionSelfBlock(const std::vector<Vec3>& x, const std::vector<double>& radius, std::size_t i,
                               double kC) {
    Mat3 s{};
    for (std::size_t j = 0; j < x.size(); ++j)
        if (j != i) s = s + (-1.0) * collisionBlock(x[i], x[j], radius[i], radius[j], kC);
    return s;
}

// Overlapping partners of every mass, in the order the brute-force scheme ranks them: deeper
// overlap first, ties by the smaller pair (min, max) of mass indices. The overlaps are computed
// in double here; callers use configurations whose overlaps differ clearly.
inline std::vector<std::vector<std::size_t>> rankedPartners(const std::vector<Vec3>& x,
                                                            const std::vector<double>& radius) {
    std::vector<std::vector<std::size_t>> ranked(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<std::pair<double, std::size_t>> p;
        for (std::size_t j = 0; j < x.size(); ++j) {
            if (j == i) continue;
            double o = collisionOverlap(x[i], x[j], radius[i], radius[j]);
            if (o > 0) p.push_back({o, j});
        }
        std::sort(p.begin(), p.end(), [i](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return std::minmax(i, a.second) < std::minmax(i, b.second);
        });
        for (const auto& e : p)
            ranked[i].push_back(e.second);
    }
    return ranked;
}

// Partners a Jacobian of width W keeps per mass (W - 1 partner slots): a pair is kept when it is
// among the first W - 1 ranked partners of both its masses, so the kept set is symmetric.
inline std::vector<std::vector<std::size_t>> keptPartners(const std::vector<Vec3>& x,
                                                          const std::vector<double>& radius, std::size_t W) {
    auto ranked = rankedPartners(x, radius);
    std::size_t slots = W > 0 ? W - 1 : 0;
    auto inTop = [&](std::size_t i, std::size_t j) {
        const auto& r = ranked[i];
        std::size_t m = std::min(slots, r.size());
        return std::find(r.begin(), r.begin() + m, j) != r.begin() + m;
    };
    std::vector<std::vector<std::size_t>> kept(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j : ranked[i])
            if (inTop(i, j) && inTop(j, i)) kept[i].push_back(j);
    return kept;
}

}  // namespace forceReference

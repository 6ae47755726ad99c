// Implicit Euler solver: one device step against a double-precision host solve of the same linear
// system, free beads, the sparse layout, the iterations and verdicts of its conjugate gradient on
// both solve paths, set-up failures and many contexts in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>

#include "solverImplicitEuler.h"
#include "sumForces.h"
#include "testForces.h"

namespace {

class openEuler : public solverImplicitEuler {
  public:
    using solverImplicitEuler::cgWeights;
    using solverImplicitEuler::hostVelocities;
    using solverImplicitEuler::kernelApplyVelocityUpdate;
    using solverImplicitEuler::kernelGenerateSystem;
    using solverImplicitEuler::solverImplicitEuler;
    using solverImplicitEuler::sysElementBuffer;
    using solverImplicitEuler::vectorRhsBuffer;
    using solverImplicitEuler::vectorSolutionBuffer;
};

using mat3 = std::array<std::array<double, 3>, 3>;

// A linear test model at the magnitudes of real ones: beads of about 3.4e-20 on anisotropic
// springs near 0.2 N/m to fixed points and to their chain neighbours (and, with width 4, to one
// more partner), with drag near 1.5e-10 kg/s and a weak velocity coupling between neighbours.
// The Jacobians are symmetric and make M - dt Jv - dt^2 Jx positive definite. `springs` holds
// all coupled blocks (width `width`), `drag` the diagonal drag (width 1).
struct linearModel {
    cl_ulong n, width;
    float dt = 2e-9f;
    std::vector<float> masses;
    std::vector<cl_float4> positions, velocities, constant;
    std::vector<testBlock> springs, drag;

    linearModel(cl_ulong n, cl_ulong width, const std::vector<std::pair<cl_ulong, float>>& heavy,
                unsigned seed, double anchorStiffness = 0.2)
        : n(n), width(width), masses(n, 3.4e-20f), positions(n), velocities(n), constant(n) {
        for (const auto& h : heavy)
            masses[h.first] *= h.second;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        auto spd = [&](double scale) {  // scale * (I + 0.15 R), R symmetric with |entries| <= 1
            mat3 m{};
            for (int a = 0; a < 3; ++a)
                for (int c = a; c < 3; ++c)
                    m[a][c] = m[c][a] = scale * 0.15 * u(random);
            for (int a = 0; a < 3; ++a)
                m[a][a] += scale;
            return m;
        };
        auto general = [&](double scale) {  // no symmetry: the blocks' orientation matters
            mat3 m{};
            for (auto& row : m)
                for (double& e : row)
                    e = scale * u(random);
            return m;
        };
        auto add = [](std::vector<testBlock>& list, cl_ulong i, cl_ulong p, const mat3& m, double sign) {
            testBlock b{i, p, {}, {}};
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    b.jx[a][c] = float(sign * m[a][c]);
            list.push_back(b);
        };
        auto addVel = [](std::vector<testBlock>& list, cl_ulong i, cl_ulong p, const mat3& m, double sign) {
            testBlock b{i, p, {}, {}};
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    b.jv[a][c] = float(sign * m[a][c]);
            list.push_back(b);
        };
        // A spring of stiffness matrix S between i and j, and a bilinear coupling C between them
        // (block C in row i, its transpose in row j, small beside the anchors' stiffness).
        auto pair = [&](cl_ulong i, cl_ulong j, double stiffness) {
            const mat3 s = spd(stiffness), c = general(0.05 * stiffness), d = general(0.01 * 1.5e-10);
            mat3 ct{}, dt{};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    ct[a][b] = c[b][a];
                    dt[a][b] = d[b][a];
                }
            add(springs, i, i, s, -1);
            add(springs, j, j, s, -1);
            add(springs, i, j, s, +1);
            add(springs, j, i, s, +1);
            add(springs, i, j, c, +1);
            add(springs, j, i, ct, +1);
            addVel(springs, i, j, d, +1);
            addVel(springs, j, i, dt, +1);
        };
        for (cl_ulong i = 0; i < n; ++i) {
            add(springs, i, i, spd(anchorStiffness * (1 + 0.2 * u(random))), -1);  // anchor
            addVel(drag, i, i, spd(1.5e-10 * (1 + 0.2 * u(random))), -1);
            if (i + 1 < n) pair(i, i + 1, 0.2 * (1 + 0.2 * u(random)));
            if (i + 1 < n) {
                const mat3 c = spd(1.5e-11);
                addVel(springs, i, i, c, -1);
                addVel(springs, i + 1, i + 1, c, -1);
                addVel(springs, i, i + 1, c, +1);
                addVel(springs, i + 1, i, c, +1);
            }
            if (width == 4 && i % 4 < 2 && i + 2 < n) pair(i, i + 2, 0.1);
            // Thermal speeds scale as 1/sqrt(mass); forces of springs stretched by about 1 nm.
            const float speed = 0.3f * std::sqrt(3.4e-20f / masses[i]);
            positions[i] = makeFloat4(float(3e-9 * i + 1e-9 * u(random)), float(1e-9 * u(random)),
                                      float(2e-9 * u(random)));
            velocities[i] =
                makeFloat4(float(speed * u(random)), float(speed * u(random)), float(speed * u(random)));
            constant[i] =
                makeFloat4(float(2e-10 * u(random)), float(2e-10 * u(random)), float(2e-10 * u(random)));
        }
    }
};

// A band matrix in double precision: the entries (r, c) with |r - c| <= h are stored.
struct bandMatrix {
    size_t N, h;
    std::vector<double> band;  // row r, column c at r * (2h + 1) + h + c - r
    bandMatrix(size_t N, size_t h) : N(N), h(h), band(N * (2 * h + 1)) {}
    double& at(size_t r, size_t c) { return band[r * (2 * h + 1) + h + c - r]; }
    double get(size_t r, size_t c) const {
        return (r > c ? r - c : c - r) > h ? 0.0 : band[r * (2 * h + 1) + h + c - r];
    }
    std::vector<double> times(const std::vector<double>& x) const {
        std::vector<double> y(N, 0.0);
        for (size_t r = 0; r < N; ++r)
            for (size_t c = r > h ? r - h : 0; c < std::min(N, r + h + 1); ++c)
                y[r] += get(r, c) * x[c];
        return y;
    }
};

// The model's Jacobians as band matrices built from its float inputs, unknown 3i + c.
struct hostSystem {
    size_t size, h = 0;
    bandMatrix jx, jv;
    static size_t halfWidth(const linearModel& m) {
        size_t h = 2;  // the blocks on the diagonal
        for (const auto* list : {&m.springs, &m.drag})
            for (const testBlock& b : *list)
                h = std::max<size_t>(h,
                                     3 * (b.mass > b.partner ? b.mass - b.partner : b.partner - b.mass) + 2);
        return h;
    }
    explicit hostSystem(const linearModel& m) : size(3 * m.n), h(halfWidth(m)), jx(size, h), jv(size, h) {
        for (const auto* list : {&m.springs, &m.drag})
            for (const testBlock& b : *list)
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) {
                        jx.at(3 * b.mass + a, 3 * b.partner + c) += b.jx[a][c];
                        jv.at(3 * b.mass + a, 3 * b.partner + c) += b.jv[a][c];
                    }
    }
};

// Cholesky factorisation A = L L^T of a symmetric positive-definite band matrix, for repeated
// solves; L keeps A's band.
struct bandCholesky {
    bandMatrix L;
    explicit bandCholesky(const bandMatrix& A) : L(A.N, A.h) {
        const size_t N = A.N, h = A.h;
        for (size_t j = 0; j < N; ++j) {
            const size_t first = j > h ? j - h : 0;
            double d = A.get(j, j);
            for (size_t k = first; k < j; ++k)
                d -= L.get(j, k) * L.get(j, k);
            L.at(j, j) = std::sqrt(d);
            for (size_t i = j + 1; i < std::min(N, j + h + 1); ++i) {
                double e = A.get(i, j);
                for (size_t k = i > h ? i - h : 0; k < j; ++k)
                    e -= L.get(i, k) * L.get(j, k);
                L.at(i, j) = e / L.get(j, j);
            }
        }
    }
    std::vector<double> solve(std::vector<double> b) const {
        const size_t N = L.N, h = L.h;
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = r > h ? r - h : 0; c < r; ++c)
                b[r] -= L.get(r, c) * b[c];
            b[r] /= L.get(r, r);
        }
        for (size_t r = N; r-- > 0;) {
            for (size_t c = r + 1; c < std::min(N, r + h + 1); ++c)
                b[r] -= L.get(c, r) * b[c];
            b[r] /= L.get(r, r);
        }
        return b;
    }
};

// Condition number of M^-1/2 A M^-1/2 for a symmetric positive-definite A, by power iterations
// on the matrix and on its inverse.
double conditionNumber(const bandMatrix& A, const std::vector<float>& masses) {
    const size_t N = A.N;
    bandMatrix B(N, A.h);
    for (size_t r = 0; r < N; ++r)
        for (size_t c = r > A.h ? r - A.h : 0; c < std::min(N, r + A.h + 1); ++c)
            B.at(r, c) = A.get(r, c) / std::sqrt(double(masses[r / 3]) * masses[c / 3]);
    auto largest = [N](auto apply) {
        std::vector<double> x(N, 1.0);
        double lambda = 0;
        for (int k = 0; k < 300; ++k) {
            std::vector<double> y = apply(x);
            double norm = 0;
            for (double e : y)
                norm += e * e;
            norm = std::sqrt(norm);
            for (size_t i = 0; i < N; ++i)
                x[i] = y[i] / norm;
            lambda = norm;
        }
        return lambda;
    };
    const double high = largest([&](const std::vector<double>& x) { return B.times(x); });
    const bandCholesky inverse(B);
    const double inverseLow = largest([&](const std::vector<double>& x) { return inverse.solve(x); });
    return high * inverseLow;
}

// The model's step in double precision: (M - dt Jv - dt^2 Jx) dv = dt (F + dt Jx v) with
// F = c + Jv v at x = x0, its matrix, its solution and the condition number of M^-1/2 A M^-1/2.
struct hostStep {
    std::vector<double> v0, dv;
    bandMatrix A;
    double kappa;
    explicit hostStep(const linearModel& m) : A(0, 0) {
        const hostSystem h(m);
        const size_t N = h.size;
        const double dt = m.dt;
        v0.resize(N);
        for (size_t r = 0; r < N; ++r)
            v0[r] = m.velocities[r / 3].s[r % 3];
        A = bandMatrix(N, h.h);
        std::vector<double> b(N);
        const std::vector<double> jvv = h.jv.times(v0), jxv = h.jx.times(v0);
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = r > h.h ? r - h.h : 0; c < std::min(N, r + h.h + 1); ++c)
                A.at(r, c) = -dt * h.jv.get(r, c) - dt * dt * h.jx.get(r, c);
            A.at(r, r) += m.masses[r / 3];
            b[r] = dt * (m.constant[r / 3].s[r % 3] + jvv[r] + dt * jxv[r]);
        }
        dv = bandCholesky(A).solve(b);
        kappa = conditionNumber(A, m.masses);
    }
};

// The model on the device: solver, a linear spring force, a linear drag force, their sum.
struct deviceModel {
    std::unique_ptr<openEuler> solver;
    std::unique_ptr<linearTestForce> springs, drag;
    std::unique_ptr<sumForces> total;

    deviceModel(const clTestContext& cl, const linearModel& m) {
        solver.reset(new openEuler(clTestContext::openCLDirectory(), cl.context, cl.queue, m.dt,
                                   m.positions.data(), m.n, cl.device, m.masses.data()));
        solver->hostVelocities = m.velocities;
        solver->writeVelocities();
        const std::vector<cl_float4> none(m.n, cl_float4{});
        springs.reset(new linearTestForce(cl, m.n, m.width, m.constant, m.springs,
                                          solver->getPositionBuffer(), solver->getVelocityBuffer(),
                                          m.positions));
        drag.reset(new linearTestForce(cl, m.n, 1, none, m.drag, solver->getPositionBuffer(),
                                       solver->getVelocityBuffer(), m.positions));
        total.reset(new sumForces(clTestContext::openCLDirectory(), cl.context, cl.queue, m.n, 4, cl.device,
                                  {drag.get(), springs.get()}));
        solver->attachForces(total.get());
    }
};

// The column of each stored entry of the assembled system: entry 3k(3i + a) + 3s + b of mass i's
// row a holds the coefficient of unknown b of the partner in slot s of the interaction index.
std::vector<cl_uint> assembledColumns(const std::vector<cl_ulong>& index, cl_ulong k, cl_ulong n) {
    std::vector<cl_uint> columns(9 * k * n);
    for (cl_ulong i = 0; i < n; ++i)
        for (cl_ulong a = 0; a < 3; ++a)
            for (cl_ulong s = 0; s < k; ++s)
                for (cl_ulong b = 0; b < 3; ++b)
                    columns[3 * k * (3 * i + a) + 3 * s + b] = cl_uint(3 * index[s * n + i] + b);
    return columns;
}

// Mass factors for n beads: three beads in four 1e2, 1e4 or 1e6 times heavier than the rest.
std::vector<std::pair<cl_ulong, float>> unequalMasses(cl_ulong n) {
    std::vector<std::pair<cl_ulong, float>> heavy;
    for (cl_ulong i = 0; i < n; ++i)
        if (i % 4 != 1) heavy.push_back({i, std::pow(100.0f, float(1 + (i * 7919) % 3))});
    return heavy;
}

class ImplicitEuler : public clTestFixture {};

TEST_F(ImplicitEuler, OneStepMatchesADoublePrecisionSolveOfTheSameSystem) {
    const struct {
        const char* label;
        cl_ulong n, width;
        std::vector<std::pair<cl_ulong, float>> heavy;
        // Constant forces in proportion to the masses, so every bead's velocity changes alike and
        // the heavy beads carry most of b: a norm that left out the weights would overrate them.
        bool forcesFollowMasses = false;
    } cases[] = {
        {"equal masses, width 3", 12, 3, {}},
        {"equal masses, width 4", 13, 4, {}},
        {"heavy first and last bead", 12, 4, {{0, 1e6f}, {11, 1e5f}}},
        {"heavy beads inside the chain", 12, 3, {{4, 1e6f}, {5, 1e5f}, {9, 1e3f}}},
        {"300 beads, heavy first and last", 300, 3, {{0, 1e6f}, {299, 1e5f}}},
        {"a bead 1e30 times heavier first", 12, 3, {{0, 1e30f}}},
        {"3000 beads of unequal masses, two kernels an iteration", 3000, 4, unequalMasses(3000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        linearModel m(c.n, c.width, c.heavy, 17);
        if (c.forcesFollowMasses)
            for (cl_ulong i = 0; i < c.n; ++i)
                for (int a = 0; a < 3; ++a)
                    m.constant[i].s[a] *= m.masses[i] / 3.4e-20f;
        deviceModel device(cl, m);
        ASSERT_FALSE(device.solver->error);
        ASSERT_EQ(device.total->getJacobianEntries(), c.width);
        device.solver->integrate();
        cl.finish();
        EXPECT_EQ(device.solver->lastSolveVerdict(), solveVerdict::converged);
        std::vector<cl_float4> x, v;
        device.solver->getPositions(x);
        device.solver->getVelocities(v);

        // Perturbations of a few eps in the single-precision system and right-hand side change
        // the solution by kappa times as much in the mass norm, kappa being the condition number
        // of M^-1/2 A M^-1/2 (from power iterations).
        const hostStep host(m);
        const std::vector<double>&v0 = host.v0, &dv = host.dv;
        const size_t N = v0.size();
        const double dt = m.dt, kappa = host.kappa;
        const double tolerance = 4 * kappa * FLT_EPSILON;

        double errorNorm = 0, referenceNorm = 0;
        for (size_t r = 0; r < N; ++r) {
            const double mass = m.masses[r / 3];
            const double got = double(v[r / 3].s[r % 3]) - v0[r];
            errorNorm += mass * (got - dv[r]) * (got - dv[r]);
            referenceNorm += mass * dv[r] * dv[r];
        }
        EXPECT_LT(std::sqrt(errorNorm / referenceNorm), tolerance) << "kappa " << kappa;
        EXPECT_GT(referenceNorm, 0);
        for (size_t r = 0; r < N; ++r) {
            const double vNew = v0[r] + dv[r];
            const double x0 = m.positions[r / 3].s[r % 3];
            const double xRef = x0 + dt * vNew;
            const double vErr = std::fabs(double(v[r / 3].s[r % 3]) - vNew);
            EXPECT_LE(std::fabs(x[r / 3].s[r % 3] - xRef),
                      2 * FLT_EPSILON * std::fabs(xRef) + 1.01 * dt * vErr)
                << "unknown " << r;
        }
    }
}

TEST_F(ImplicitEuler, FreeBeadsFollowTheDiagonalSystemExactly) {
    // Drag only: the system is diagonal (the case where pipelined CG fails); each bead's new
    // velocity is v m / (m + dt gamma), and a bead at rest keeps its position.
    const cl_ulong n = 6;
    linearModel m(n, 1, {{2, 1e6f}, {5, 1e5f}}, 3);
    m.springs.clear();
    for (testBlock& b : m.drag)
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c)
                b.jv[a][c] = a == c ? -1.5e-10f : 0.0f;
    m.constant.assign(n, cl_float4{});
    m.velocities[0] = cl_float4{};
    deviceModel device(cl, m);
    for (int step = 0; step < 3; ++step) {
        device.solver->integrate();
        cl.finish();
        std::vector<cl_float4> x, v;
        device.solver->getPositions(x);
        device.solver->getVelocities(v);
        EXPECT_FALSE(device.solver->hasNaN());
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(x[0].s[c], m.positions[0].s[c]) << "the bead at rest stays";
            EXPECT_EQ(v[0].s[c], 0.0f);
        }
        for (cl_ulong i = 1; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                const double factor = double(m.masses[i]) / (double(m.masses[i]) + 2e-9 * 1.5e-10);
                const double expected = m.velocities[i].s[c] * factor;
                // dv is nearly -v (dt gamma / m is about 9): rounding of a few eps of |v|.
                EXPECT_NEAR(v[i].s[c], expected, 8 * FLT_EPSILON * std::fabs(m.velocities[i].s[c]))
                    << "step " << step << " bead " << i;
                m.velocities[i].s[c] = v[i].s[c];
            }
    }
}

TEST_F(ImplicitEuler, SparseLayoutHasFixedRowsOf3kEntries) {
    const struct { cl_ulong n, width; } cases[] = {{2, 1}, {5, 4}, {4, 3}};
    // Springs need three slots; with k = 1 only the diagonal force takes part.
    for (const auto& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", k " + std::to_string(c.width));
        linearModel m(c.n, 3, {}, 5);
        const std::vector<float> masses(c.n, 3.4e-20f);
        openEuler solver(clTestContext::openCLDirectory(), cl.context, cl.queue, m.dt, m.positions.data(),
                         c.n, cl.device, masses.data());
        tableForce wide(cl, c.n, 4, 1, {}, c.width, m.drag);
        tableForce springs(cl, c.n, 4, 1, {}, 3, m.springs);
        std::vector<genericForce*> components = {&wide};
        if (c.width >= 3) components.push_back(&springs);
        sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, c.n, 4, cl.device,
                        components);
        ASSERT_EQ(total.getJacobianEntries(), c.width);
        solver.attachForces(&total);
        const cl_ulong k = c.width, N = 3 * c.n;
        size_t bytes = 0;
        clGetMemObjectInfo(solver.sysElementBuffer, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
        EXPECT_EQ(bytes, 36 * k * c.n);
        for (cl_mem vector : {cl_mem(solver.vectorRhsBuffer), cl_mem(solver.vectorSolutionBuffer)}) {
            clGetMemObjectInfo(vector, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
            EXPECT_EQ(bytes, 12 * c.n);
        }

        // The stored rows, placed by the interaction index, add up to (M - dt Jv - dt^2 Jx) / m.
        solver.integrate();
        cl.finish();
        const auto elements = cl.read<float>(solver.sysElementBuffer, 9 * k * c.n);
        const auto index = cl.read<cl_ulong>(total.getJacobianBuffers().interactionParticleIndex, k * c.n);
        const std::vector<cl_uint> columns = assembledColumns(index, k, c.n);
        std::vector<double> stored(N * N), expected(N * N);
        for (size_t e = 0; e < elements.size(); ++e)
            stored[e / (3 * k) * N + columns[e]] += elements[e];
        const double dt = m.dt;
        for (size_t r = 0; r < N; ++r)
            expected[r * N + r] = 1.0;
        for (const auto* list : {&m.drag, &m.springs}) {
            if (list == &m.springs && c.width < 3) continue;
            for (const testBlock& b : *list)
                for (int a = 0; a < 3; ++a)
                    for (int d = 0; d < 3; ++d)
                        expected[(3 * b.mass + a) * N + 3 * b.partner + d] -=
                            (dt * b.jv[a][d] + dt * dt * b.jx[a][d]) / masses[0];
        }
        for (size_t r = 0; r < N; ++r) {
            double scale = 0;
            for (size_t col = 0; col < N; ++col)
                scale = std::max(scale, std::fabs(expected[r * N + col]));
            for (size_t col = 0; col < N; ++col)
                EXPECT_NEAR(stored[r * N + col], expected[r * N + col], 8 * FLT_EPSILON * scale)
                    << "row " << r << ", column " << col;
        }
    }
}

// Classic preconditioned CG in double precision on the device's own assembled system (CSR values,
// columns, right-hand side), with the solver's weights and stopping rule; returns its iterations.
unsigned hostIterations(const std::vector<float>& elements, const std::vector<cl_uint>& columns,
                        const std::vector<float>& rhs, const std::vector<double>& weights, cl_ulong k) {
    const size_t N = rhs.size(), width = 3 * k;
    auto product = [&](const std::vector<double>& p) {
        std::vector<double> q(N, 0.0);
        for (size_t r = 0; r < N; ++r)
            for (size_t e = r * width; e < (r + 1) * width; ++e)
                q[r] += double(elements[e]) * p[columns[e]];
        return q;
    };
    auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += a[i] * b[i];
        return sum;
    };
    std::vector<double> r(rhs.begin(), rhs.end()), z(N), p(N);
    for (size_t i = 0; i < N; ++i)
        z[i] = p[i] = weights[i] * r[i];
    double rz = dot(r, z);
    const double rzZero = rz;
    if (rzZero == 0) return 0;
    for (unsigned j = 1; j <= 300; ++j) {
        const std::vector<double> q = product(p);
        const double alpha = rz / dot(p, q);
        for (size_t i = 0; i < N; ++i) {
            r[i] -= alpha * q[i];
            z[i] = weights[i] * r[i];
        }
        const double next = dot(r, z);
        if (next / rzZero < 1e-16) return j;
        for (size_t i = 0; i < N; ++i)
            p[i] = z[i] + next / rz * p[i];
        rz = next;
    }
    return 300;
}

// Iterations that conjugate gradient in exact arithmetic needs at most to bring the relative
// residual in the weighted norm below `tolerance` on a system of condition number kappa:
// |r_k| / |r_0| <= sqrt(kappa) |e_k|_A / |e_0|_A <= 2 sqrt(kappa) q^k, q = (sqrt(kappa) - 1) /
// (sqrt(kappa) + 1). In single precision CG behaves as exact CG on a matrix whose eigenvalues lie in
// intervals of a few eps around the true ones, so the bound holds with a kappa larger by that much.
unsigned chebyshevIterations(double kappa, double tolerance) {
    const double root = std::sqrt(kappa * (1 + 1e-5));
    return unsigned(std::ceil(std::log(2 * root / tolerance) / std::log((root + 1) / (root - 1))));
}

TEST_F(ImplicitEuler, ConjugateGradientTakesTheIterationsOfAHostSolveInDoublePrecision) {
    constexpr double wellConditioningAnchors = 0.2;
    const struct {
        const char* label;
        cl_ulong n, width;
        std::vector<std::pair<cl_ulong, float>> heavy;
        bool atRest;  // no forces, no motion: a zero right-hand side
        // Weak anchors at a ten times longer step give condition numbers near 1e4, where single
        // precision may take dozens of iterations more than double precision.
        double anchorStiffness = wellConditioningAnchors;
        float dt = 2e-9f;
    } cases[] = {
        {"equal masses, width 3", 12, 3, {}, false},
        {"equal masses, width 4", 13, 4, {}, false},
        {"heavy first and last bead", 12, 4, {{0, 1e6f}, {11, 1e5f}}, false},
        {"heavy beads inside the chain", 12, 3, {{4, 1e6f}, {5, 1e5f}, {9, 1e3f}}, false},
        {"300 beads, heavy first and last", 300, 3, {{0, 1e6f}, {299, 1e5f}}, false},
        {"1000 beads, one work-group's solve", 1000, 4, {{500, 1e4f}}, false},
        {"5000 beads, two kernels an iteration", 5000, 4, {{2500, 1e4f}, {4999, 1e3f}}, false},
        {"heavy inside, badly conditioned", 12, 3, {{4, 1e6f}, {5, 1e5f}, {9, 1e3f}}, false, 0.02, 2e-8f},
        {"5000 beads, badly conditioned", 5000, 4, {{2500, 1e4f}, {4999, 1e3f}}, false, 0.02, 2e-8f},
        {"at rest", 7, 3, {}, true},
        {"5000 beads at rest", 5000, 3, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        linearModel m(c.n, c.width, c.heavy, 23, c.anchorStiffness);
        m.dt = c.dt;
        if (c.atRest) {
            m.velocities.assign(c.n, cl_float4{});
            m.constant.assign(c.n, cl_float4{});
            m.positions.assign(c.n, cl_float4{});
        }
        deviceModel device(cl, m);
        const double kappa = hostStep(m).kappa;
        for (int step = 0; step < 2; ++step) {  // the second solve starts from the first's batch size
            device.solver->integrate();
            cl.finish();
            const cl_ulong k = device.total->getJacobianEntries();
            const auto elements = cl.read<float>(device.solver->sysElementBuffer, 9 * k * c.n);
            const auto columns = assembledColumns(
                cl.read<cl_ulong>(device.total->getJacobianBuffers().interactionParticleIndex, k * c.n), k,
                c.n);
            const auto rhs = cl.read<float>(device.solver->vectorRhsBuffer, 3 * c.n);
            const float lightest = *std::min_element(m.masses.begin(), m.masses.end());
            std::vector<double> weights(3 * c.n);
            for (size_t r = 0; r < weights.size(); ++r)
                weights[r] = double(lightest) / m.masses[r / 3];
            // Rounding delays conjugate gradient and does not speed it up: at least the iterations of
            // the double-precision solve, less one where the two stop ratios round across the
            // threshold a step apart; at most the bound of its condition number.
            const unsigned expected = hostIterations(elements, columns, rhs, weights, k);
            EXPECT_GE(device.solver->lastIterations() + 1, expected) << "step " << step;
            EXPECT_LE(device.solver->lastIterations(), chebyshevIterations(kappa, 1e-8)) << "step " << step;
            // Well conditioned, rounding barely shows: the double-precision count, within one.
            if (c.anchorStiffness == wellConditioningAnchors) {
                EXPECT_NEAR(double(device.solver->lastIterations()), double(expected), 1.0) << "step " << step;
            }
            EXPECT_TRUE(device.solver->lastSolveConverged());
            EXPECT_LT(device.solver->lastResidual(), 1e-8f) << "the recursive residual";
            if (c.atRest) {
                EXPECT_EQ(device.solver->lastIterations(), 0u);
                EXPECT_EQ(cl.read<float>(device.solver->vectorSolutionBuffer, 3 * c.n),
                          std::vector<float>(3 * c.n, 0.0f));
            }
        }
    }
}

TEST_F(ImplicitEuler, ASolveThatCannotConvergeStopsAtTheLimitAndSaysSo) {
    // A free chain (no anchors) at a 2 microsecond step: too ill-conditioned for single precision.
    // 300 beads solve in one work-group, 5000 in batches of two kernels an iteration.
    for (cl_ulong n : {300, 5000}) {
        SCOPED_TRACE(std::to_string(n) + " beads");
        linearModel m(n, 3, {}, 29, 0.0);
        m.dt = 2e-6f;
        deviceModel device(cl, m);
        device.solver->integrate();
        cl.finish();
        EXPECT_EQ(device.solver->lastIterations(), 300u);
        EXPECT_FALSE(device.solver->lastSolveConverged());
        EXPECT_GE(device.solver->lastResidual(), 1e-8f);
        EXPECT_FALSE(device.solver->hasNaN()) << "the last iterate is applied";
    }
}

TEST(ImplicitEulerLimits, StoredEntriesMustFitThirtyTwoBitRowStarts) {
    const struct {
        cl_ulong k, n;
        bool fits;
    } cases[] = {
        {1, 477218588, true}, {1, 477218589, false}, {4, 119304647, true},   {4, 119304648, false},
        {3, 159072862, true}, {3, 159072863, false}, {4, 1ull << 40, false}, {1, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(solverImplicitEuler::systemFitsIndices(c.k, c.n), c.fits) << c.k << " x " << c.n;
}

TEST_F(ImplicitEuler, ANonFiniteSystemGivesANonFiniteStepAndSaysSoOnBothPaths) {
    // The solve stops before its first iteration with the same verdict and a NaN residual, and the
    // NaN reaches the positions, where a run sees it. 12 beads solve in one work-group, 3000 in
    // batches of two kernels an iteration.
    const struct {
        const char* label;
        void (*damage)(linearModel&);
    } cases[] = {
        {"a velocity NaN",
         [](linearModel& m) { m.velocities[m.n / 2].s[1] = std::numeric_limits<float>::quiet_NaN(); }},
        {"every spring constant 1e38",
         [](linearModel& m) {
             for (testBlock& b : m.springs)
                 for (auto& row : b.jx)
                     for (float& e : row)
                         e *= 1e38f / 0.3f;
         }},
        {"every spring constant 1e38, at rest",  // b is 0, the matrix is not finite
         [](linearModel& m) {
             for (testBlock& b : m.springs)
                 for (auto& row : b.jx)
                     for (float& e : row)
                         e *= 1e38f / 0.3f;
             m.velocities.assign(m.n, cl_float4{});
             m.constant.assign(m.n, cl_float4{});
         }},
        {"a zero mass inside", [](linearModel& m) { m.masses[m.n / 3] = 0.0f; }},
        {"a zero mass first", [](linearModel& m) { m.masses[0] = 0.0f; }},
        {"a zero mass at rest",
         [](linearModel& m) {
             m.masses[m.n / 3] = 0.0f;
             m.velocities.assign(m.n, cl_float4{});
             m.constant.assign(m.n, cl_float4{});
         }},
    };
    for (const auto& c : cases)
        for (cl_ulong n : {12, 3000}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(n) + " beads");
            linearModel m(n, 3, {}, 31);
            c.damage(m);
            deviceModel device(cl, m);
            device.solver->integrate();
            cl.finish();
            EXPECT_EQ(device.solver->lastSolveVerdict(), solveVerdict::notFinite);
            EXPECT_FALSE(device.solver->lastSolveConverged());
            EXPECT_TRUE(std::isnan(device.solver->lastResidual())) << device.solver->lastResidual();
            EXPECT_EQ(device.solver->lastIterations(), 0u);
            std::vector<cl_float4> x;
            device.solver->getPositions(x);
            for (cl_ulong i = 0; i < n; i += n / 4)
                EXPECT_TRUE(std::isnan(x[i].s[0])) << "mass " << i;
        }
}

TEST_F(ImplicitEuler, AnIterateThatOverflowsStopsTheSolveAsNotFinite) {
    // A finite system, right-hand side and A p whose p.Ap overflows: the step length would read 0
    // and leave every iterate as it is until the iteration limit.
    for (cl_ulong n : {12, 3000}) {
        SCOPED_TRACE(std::to_string(n) + " beads");
        linearModel m(n, 3, {}, 37);
        for (testBlock& b : m.springs)
            for (auto& row : b.jx)
                for (float& e : row)
                    e *= 5e10f;
        for (cl_float4& f : m.constant)
            for (int a = 0; a < 3; ++a)
                f.s[a] *= 1e12f;
        m.velocities.assign(n, cl_float4{});
        deviceModel device(cl, m);
        device.solver->integrate();
        cl.finish();
        const auto rhs = cl.read<float>(device.solver->vectorRhsBuffer, 3 * n);
        EXPECT_TRUE(std::all_of(rhs.begin(), rhs.end(), [](float e) { return std::isfinite(e); }));
        EXPECT_EQ(device.solver->lastSolveVerdict(), solveVerdict::notFinite);
        EXPECT_TRUE(std::isnan(device.solver->lastResidual()));
        EXPECT_EQ(device.solver->lastIterations(), 1u);
    }
}

TEST_F(ImplicitEuler, TheStopTestKeepsToNormalFloatsWhateverTheMassRatio) {
    // b.(w b) scales as 1/m_ref. With the lightest mass as reference it keeps the size it has for
    // equal light masses, so tolerance * b.(w b), which the recursive residual must reach, stays a
    // normal float on devices that flush denormals, even beside a mass 1e30 times heavier.
    auto rhoZero = [&](const linearModel& m, deviceModel& device) {
        device.solver->integrate();
        cl.finish();
        EXPECT_TRUE(device.solver->lastSolveConverged());
        const auto rhs = cl.read<float>(device.solver->vectorRhsBuffer, 3 * m.n);
        const auto weights = cl.read<float>(device.solver->cgWeights, m.n);
        double sum = 0;
        for (size_t r = 0; r < rhs.size(); ++r) {
            EXPECT_GE(weights[r / 3], FLT_MIN) << "weight of mass " << r / 3;
            EXPECT_LE(weights[r / 3], 1.0f) << "weight of mass " << r / 3;
            sum += double(weights[r / 3]) * rhs[r] * rhs[r];
        }
        return sum;
    };
    for (cl_ulong n : {12, 3000}) {
        const linearModel equal(n, 3, {}, 41);
        deviceModel equalDevice(cl, equal);
        const double reference = rhoZero(equal, equalDevice);
        ASSERT_GT(1e-16 * reference, 1e4 * FLT_MIN);
        for (cl_ulong heavy : {cl_ulong(0), n / 2})
            for (float ratio : {1e10f, 1e20f, 1e30f}) {
                SCOPED_TRACE(std::to_string(n) + " beads, mass " + std::to_string(heavy) + " heavier by " +
                             std::to_string(ratio));
                const linearModel m(n, 3, {{heavy, ratio}}, 41);
                deviceModel device(cl, m);
                const double value = rhoZero(m, device);
                // The heavy bead's share falls out, its neighbours' forces change a little.
                EXPECT_GT(value, 0.5 * reference);
                EXPECT_LT(value, 1.5 * reference);
            }
    }
}

TEST_F(ImplicitEuler, MissingKernelFileSetsTheErrorFlagOnly) {
    const std::string dir = testutil::tempDir();
    const std::vector<cl_float4> x(3, cl_float4{});
    const std::vector<float> masses(3, 1.0f);
    testing::internal::CaptureStderr();
    std::unique_ptr<openEuler> solver(
        new openEuler(dir, cl.context, cl.queue, 1e-9f, x.data(), 3, cl.device, masses.data()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Could not open " + dir + "/solverImplicitEuler.cl for kernel functions.\n");
    EXPECT_TRUE(solver->error);
    EXPECT_EQ(solver->kernelGenerateSystem.kernel.get(), nullptr);
    EXPECT_EQ(solver->kernelApplyVelocityUpdate.kernel.get(), nullptr);
    solver.reset();
}

using ImplicitEulerDeathTest = ImplicitEuler;

TEST_F(ImplicitEulerDeathTest, StepWithoutForcesEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<cl_float4> x(2, cl_float4{});
    const std::vector<float> masses(2, 1.0f);
    EXPECT_EXIT(
        {
            solverImplicitEuler solver(clTestContext::openCLDirectory(), cl.context, cl.queue, 1e-9f,
                                       x.data(), 2, cl.device, masses.data());
            solver.integrate();
        },
        testing::ExitedWithCode(1),
        "ERROR: Attempting to integrate when forces unattached. in Implicit Euler Solver \\(Unknown\\)\n$");
}

// Five steps of a chain with unequal masses; positions then velocities, all four components.
std::vector<float> runChain(const clTestContext& cl) {
    const linearModel m(10, 4, {{0, 1e6f}, {9, 1e5f}}, 11);
    deviceModel device(cl, m);
    for (int step = 0; step < 5; ++step)
        device.solver->integrate();
    cl.finish();
    std::vector<cl_float4> x, v;
    device.solver->getPositions(x);
    device.solver->getVelocities(v);
    std::vector<float> out;
    for (const auto* list : {&x, &v})
        for (const cl_float4& e : *list)
            out.insert(out.end(), e.s, e.s + 3);
    return out;
}

TEST_F(ImplicitEulerDeathTest, ManyContextsInOneProcessGiveTheResultsOfAFreshProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process that starts afresh computes the reference and leaves it in a file.
    // The child re-runs this test from its start; both name the file after the parent's id.
    auto freshPath = [](long parent) {
        return (std::filesystem::temp_directory_path() / ("zantro-fresh-" + std::to_string(parent) + ".bin"))
            .string();
    };
    const std::string path = freshPath(long(getpid()));
    EXPECT_EXIT(
        {
            const std::vector<float> fresh = runChain(cl);
            std::FILE* f = std::fopen(freshPath(long(getppid())).c_str(), "wb");
            std::fwrite(fresh.data(), sizeof(float), fresh.size(), f);
            std::fclose(f);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::string bytes = testutil::readFile(path);
    std::vector<float> fresh(bytes.size() / sizeof(float));
    std::memcpy(fresh.data(), bytes.data(), bytes.size());
    std::remove(path.c_str());
    ASSERT_EQ(fresh.size(), 60u);

    for (int run = 0; run < 3; ++run) {  // one context after another
        clTestContext other;
        ASSERT_TRUE(other.ok);
        EXPECT_EQ(runChain(other), fresh) << "run " << run;
    }
    // Two simulator objects alive at once, stepping in turn.
    clTestContext first, second;
    const linearModel m(10, 4, {{0, 1e6f}, {9, 1e5f}}, 11);
    deviceModel a(first, m), b(second, m);
    for (int step = 0; step < 5; ++step) {
        a.solver->integrate();
        first.finish();
        b.solver->integrate();
        second.finish();
    }
    for (deviceModel* d : {&a, &b}) {
        std::vector<cl_float4> x, v;
        d->solver->getPositions(x);
        d->solver->getVelocities(v);
        std::vector<float> out;
        for (const auto* list : {&x, &v})
            for (const cl_float4& e : *list)
                out.insert(out.end(), e.s, e.s + 3);
        EXPECT_EQ(out, fresh);
    }
}

}  // namespace

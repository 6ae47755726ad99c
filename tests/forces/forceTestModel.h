// Small models and device read-back for the chain-force tests: mass lists numbered as the
// simulator numbers them, a position buffer, summed forces and Jacobian blocks of a force.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "clTestContext.h"
#include "forceReference.h"
#include "genericForce.h"
#include "model.h"

namespace forceTest {

using forceReference::Mat3;
using forceReference::Vec3;

// n masses at the given positions, numbered 0 .. n-1 (the list head is index 0, as in the
// simulator). masses[i] is the node with index i.
struct massModel {
    mass_node* head = nullptr;
    std::vector<mass_node*> masses;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;

    explicit massModel(std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            add_mass(&head, 1.0, 0, 0, 0, 0, 0.0, 0.0);
        std::size_t i = 0;
        for (mass_node* m = head; m; m = m->next) {
            m->index = i++;
            masses.push_back(m);
        }
    }
    // Prepended like the reader does: the last spring added is the first of the list.
    void spring(std::size_t a, std::size_t b, double restLength, double k) {
        add_spring(&springs, restLength, k, masses[a], masses[b], 1e100, 0);
    }
    void hinge(std::size_t a, std::size_t b, std::size_t c, double kH) {
        add_hinge(&hinges, kH, masses[a], masses[b], masses[c], 0);
    }
};

inline std::vector<cl_float4> toFloat4(const std::vector<Vec3>& v) {
    std::vector<cl_float4> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        r[i] = makeFloat4(static_cast<float>(v[i].x), static_cast<float>(v[i].y), static_cast<float>(v[i].z));
    return r;
}

// The positions as the device holds them (rounded to float), back in double.
inline std::vector<Vec3> asStored(const std::vector<Vec3>& v) {
    std::vector<cl_float4> f = toFloat4(v);
    return forceReference::fromXYZW(&f[0].s[0], f.size());
}

// The force on every mass: the sum of its slots, read after the queue has finished.
inline std::vector<Vec3> massForces(const clTestContext& cl, genericForce& force, std::size_t n) {
    cl.finish();
    const std::size_t slots = force.getForceSlots();
    std::vector<cl_float4> raw = cl.read<cl_float4>(force.getForceBuffer(), n * slots);
    std::vector<Vec3> f(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t s = 0; s < slots; ++s) {
            const cl_float4& e = raw[i * slots + s];
            f[i] = f[i] + Vec3{e.s[0], e.s[1], e.s[2]};
        }
    return f;
}

// Writes the positions into the buffer, evaluates the forces and reads them back.
inline std::vector<Vec3> forcesAt(const clTestContext& cl, genericForce& force, cl_mem position,
                                  const std::vector<Vec3>& x) {
    cl.write(position, toFloat4(x));
    force.calculateForce();
    return massForces(cl, force, x.size());
}

// The Jacobian tables of a force, read back whole.
struct jacobianTables {
    std::size_t n = 0, W = 0;
    std::vector<cl_float4> pos[3], vel[3];
    std::vector<cl_ulong> index, count;

    static Mat3 block(const std::vector<cl_float4>* t, std::size_t e) {
        Mat3 m{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = t[r][e].s[c];
        return m;
    }
    Mat3 posBlock(std::size_t i, std::size_t s) const { return block(pos, s * n + i); }
    Mat3 velBlock(std::size_t i, std::size_t s) const { return block(vel, s * n + i); }
    cl_ulong partner(std::size_t i, std::size_t s) const { return index[s * n + i]; }
    // Sum of the used position blocks of mass i that name partner p.
    Mat3 posBlockFor(std::size_t i, std::size_t p) const {
        Mat3 m{};
        for (std::size_t s = 0; s < count[i]; ++s)
            if (partner(i, s) == p) m = m + posBlock(i, s);
        return m;
    }
};

inline jacobianTables readJacobian(const clTestContext& cl, const genericForce& force, std::size_t n) {
    cl.finish();
    jacobianTables t;
    t.n = n;
    t.W = force.getJacobianEntries();
    if (t.W == 0) return t;
    const jacobianBuffers b = force.getJacobianBuffers();
    const cl_mem pos[3] = {b.j_PosX, b.j_PosY, b.j_PosZ}, vel[3] = {b.j_VelX, b.j_VelY, b.j_VelZ};
    for (int c = 0; c < 3; ++c) {
        t.pos[c] = cl.read<cl_float4>(pos[c], n * t.W);
        t.vel[c] = cl.read<cl_float4>(vel[c], n * t.W);
    }
    t.index = cl.read<cl_ulong>(b.interactionParticleIndex, n * t.W);
    t.count = cl.read<cl_ulong>(b.numInteractions, n);
    return t;
}

// Central finite difference of the device force on mass i with respect to the position of mass
// p: column b is (F_i(x_p + h e_b) - F_i(x_p - h e_b)) / (the stored step in float).
inline Mat3 finiteDifferenceBlock(const clTestContext& cl, genericForce& force, cl_mem position,
                                  std::vector<Vec3> x, std::size_t i, std::size_t p, double h) {
    Mat3 J{};
    for (int b = 0; b < 3; ++b) {
        std::vector<Vec3> plus = x, minus = x;
        double* cp = b == 0 ? &plus[p].x : (b == 1 ? &plus[p].y : &plus[p].z);
        double* cm = b == 0 ? &minus[p].x : (b == 1 ? &minus[p].y : &minus[p].z);
        *cp += h;
        *cm -= h;
        const double step =
            static_cast<double>(static_cast<float>(*cp)) - static_cast<double>(static_cast<float>(*cm));
        Vec3 fp = forcesAt(cl, force, position, plus)[i];
        Vec3 fm = forcesAt(cl, force, position, minus)[i];
        for (int a = 0; a < 3; ++a)
            J[a][b] = (forceReference::component(fp, a) - forceReference::component(fm, a)) / step;
    }
    return J;
}

// Largest |a - b| over all entries.
inline double maxDiff(const Mat3& a, const Mat3& b) {
    return forceReference::maxAbs(a + (-1.0) * b);
}

// The net force and torque of a force on n masses at rest at random positions in the cube
// [-1, 1]^3. addElements(model, random) adds the force's elements, random() drawing from [-1, 1]
// before the positions are drawn; makeForce(model, position, velocity) builds the force on the
// device buffers.
template <typename AddElements, typename MakeForce>
forceReference::balance balanceAtRandomPositions(const clTestContext& cl, std::size_t n, unsigned seed,
                                                 AddElements addElements, MakeForce makeForce) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const std::function<double()> random = [&] { return u(rng); };
    massModel model(n);
    addElements(model, random);
    std::vector<Vec3> x(n);
    for (Vec3& p : x)
        p = {random(), random(), random()};
    x = asStored(x);
    clServices::buffer position = cl.buffer(toFloat4(x));
    clServices::buffer velocity = cl.buffer(std::vector<cl_float4>(n, makeFloat4(0, 0, 0)));
    std::vector<Vec3> f;
    {
        const std::unique_ptr<genericForce> force = makeForce(model, position, velocity);
        force->calculateForce();
        f = massForces(cl, *force, n);
    }
    return forceReference::netForceAndTorque(x, f);
}

}  // namespace forceTest

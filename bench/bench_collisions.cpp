// Speed of the collision force alone (one evaluation, finished) for the three schemes: the force
// pass, and the force-and-Jacobian pass that every simulator step takes. Two models: a sparse
// random-walk chain whose neighbouring beads overlap, and a dense box of beads that touch about six
// others each. Run with POCL_MAX_PTHREAD_COUNT fixed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "forceCollisionsBruteSphere.h"
#include "forceCollisionsUniformSphere.h"
#include "forceCollisionsUniformSphere2.h"

namespace {

const float R = 2.5e-9f;         // bead radius, m
const float kC = 2.0f;           // N/m
const double denseContacts = 6;  // mean number of overlapping beads in the dense box

clServices::device& theDevice() {
    static clServices::device d;
    if (!d.context && !clServices::openDevice(false, 0, d)) std::exit(1);
    return d;
}

std::vector<cl_float4> randomWalk(size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<double> g(0, 1);
    std::vector<cl_float4> x(n);
    double p[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        x[i] = cl_float4{{float(p[0]), float(p[1]), float(p[2]), 0}};
        double d[3] = {g(rng), g(rng), g(rng)};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int a = 0; a < 3; ++a)
            p[a] += 1.6 * R * d[a] / len;
    }
    return x;
}

// Uniform in a cube whose bead density puts denseContacts centres within 2R of each bead.
std::vector<cl_float4> denseBox(size_t n) {
    const double pi = 3.14159265358979323846;
    const double density = denseContacts / (4.0 / 3.0 * pi * 8.0 * double(R) * R * R);
    const double side = std::cbrt(double(n) / density);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0, side);
    std::vector<cl_float4> x(n);
    for (cl_float4& v : x)
        v = cl_float4{{float(u(rng)), float(u(rng)), float(u(rng)), 0}};
    return x;
}

void collisions(benchmark::State& state, bool withJacobian) {
    int scheme = int(state.range(0));
    bool dense = state.range(1) != 0;
    size_t n = size_t(state.range(2));
    clServices::device& d = theDevice();
    std::vector<cl_float4> x = dense ? denseBox(n) : randomWalk(n);
    std::vector<float> radius(n, R);
    cl_int status = CL_SUCCESS;
    const clServices::buffer position(clCreateBuffer(d.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                                     sizeof(cl_float4) * n, x.data(), &status));
    std::unique_ptr<genericForce> force;
    if (scheme == 0)
        force = std::make_unique<forceCollisionsBruteSphere>(ZANTRO_KERNEL_DIR, d.context, d.queue, n, 4,
                                                             d.id, position, radius.data(), kC);
    else if (scheme == 1)
        force = std::make_unique<forceCollisionsUniformSphere>(
            ZANTRO_KERNEL_DIR, d.context, d.queue, n, 4, d.id, position, radius.data(), kC,
            forceCollisionsUniformSphere::defaultBoundingFactor,
            forceCollisionsUniformSphere::defaultCellFactor, forceCollisionsUniformSphere::defaultGridScale);
    else
        force = std::make_unique<forceCollisionsUniformSphere2>(
            ZANTRO_KERNEL_DIR, d.context, d.queue, n, 4, d.id, position, radius.data(), kC,
            forceCollisionsUniformSphere2::defaultCellFactor, forceCollisionsUniformSphere2::hashCellsFor(n));
    auto evaluate = [&] {
        if (withJacobian)
            force->calculateForceAndJacobian();
        else
            force->calculateForce();
        clFinish(d.queue);
    };
    evaluate();  // first launches compile
    for (auto _ : state)
        evaluate();
    state.counters["ns_per_bead"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    force.reset();
}

void collisionForce(benchmark::State& state) {
    collisions(state, false);
}

void collisionForceAndJacobian(benchmark::State& state) {
    collisions(state, true);
}

// Brute force only up to 1e4 beads: it grows with n squared.
void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"scheme", "dense", "n"});
    for (int scheme = 0; scheme <= 2; ++scheme)
        for (int dense = 0; dense <= 1; ++dense)
            for (int n : {1000, 10000, 100000})
                if (scheme > 0 || n < 100000) b->Args({scheme, dense, n});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(collisionForce)->Apply(cases);
BENCHMARK(collisionForceAndJacobian)->Apply(cases);

BENCHMARK_MAIN();

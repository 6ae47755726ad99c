// Speed of whole simulator steps on straight DNA chains (generator defaults) for collision
// schemes -1, 1 and 2, on the CPU device. Run with POCL_MAX_PTHREAD_COUNT fixed; the counters give
// ms per step, ns per bead-step and the mean conjugate-gradient iterations per step.
#include <benchmark/benchmark.h>

#include "model.h"
#include "physicalParameters.h"
#include "zantroSim.h"

namespace {

// A straight chain of n beads on the x axis with the generators' default physical values.
struct straightChain {
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce = 0.0;
    double collisionSpringConstant = 0.0;
    double timeStep = 0.0;

    explicit straightChain(int n) {
        const double s = micronsToMeters(0.01);
        const double r = nanometersToMeters(0.6);
        const double T = celsiusToKelvin(25);
        const double eta = centiPoiseToPascalSeconds(1);
        const double E = gigaPascalsToPascals(2);
        timeStep = nanosecondsToSeconds(2);
        const double m = massOfDnaLength(s);
        const double kS = axialSpringConstant(s, E, r);
        const double kH = hingeConstant(s, E, r);
        randomForce = randomForceMagnitude(s, T, eta, timeStep);
        const double damping = massDamping(eta, s * 0.8, m);
        collisionSpringConstant = kS * 0.25;
        mass_node* previous[2] = {nullptr, nullptr};
        for (int k = 0; k < n; ++k) {
            add_mass(&masses, m, k * s, 0.0, 0.0, 1, damping, (s * 0.5) * 0.9);
            if (k >= 1) add_spring(&springs, s, kS, previous[0], masses, 1e100, 1);
            if (k >= 2) add_hinge(&hinges, kH, previous[1], previous[0], masses, 1);
            previous[1] = previous[0];
            previous[0] = masses;
        }
    }
};

void BM_step(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int scheme = static_cast<int>(state.range(1));
    straightChain chain(n);
    zantroSim sim(chain.masses, chain.springs, chain.hinges, static_cast<float>(chain.randomForce), 0.0f,
                  static_cast<float>(chain.collisionSpringConstant), 0.0f, static_cast<float>(chain.timeStep),
                  scheme, false, 42, ZANTRO_KERNEL_DIR, 4, 0);
    if (!sim.ok()) {
        state.SkipWithError("could not construct the simulator");
        return;
    }
    sim.run(5);  // first launches compile
    unsigned long iterations = 0;
    for (auto _ : state) {
        if (!sim.step()) {
            state.SkipWithError("step failed");
            return;
        }
        iterations += sim.lastSolverIterations();
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["ms_per_step"] =
        benchmark::Counter(steps * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_bead_step"] =
        benchmark::Counter(steps * n * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cg_iterations"] = static_cast<double>(iterations) / steps;
}

BENCHMARK(BM_step)
    ->ArgNames({"beads", "scheme"})
    ->ArgsProduct({{1000, 10000, 100000}, {-1, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Speed of whole simulator steps on straight DNA chains (generator defaults) for collision
// schemes -1, 1 and 2 (and gyrocheck's 101-bead chain without collisions), on the CPU device. Run with
// POCL_MAX_PTHREAD_COUNT fixed; the counters give ms per step, ns per bead-step and the mean
// conjugate-gradient iterations per step.
#include <benchmark/benchmark.h>

#include "generatorCommon.h"
#include "model.h"
#include "zantroSim.h"

namespace {

// A straight chain of n beads on the x axis with the generators' default physical values.
struct straightChain {
    generatorModel model;
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;

    explicit straightChain(int n) {
        const generatorOptions defaults;
        model = derive_generator_model(&defaults);
        const double s = model.separation;
        mass_node* previous[2] = {nullptr, nullptr};
        for (int k = 0; k < n; ++k) {
            add_mass(&masses, model.beadMass, k * s, 0.0, 0.0, 1, model.massDamping, model.collisionRadius);
            if (k >= 1) add_spring(&springs, s, model.springConstant, previous[0], masses, 1e100, 1);
            if (k >= 2) add_hinge(&hinges, model.hingeConstant, previous[1], previous[0], masses, 1);
            previous[1] = previous[0];
            previous[0] = masses;
        }
    }
};

void BM_step(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int scheme = static_cast<int>(state.range(1));
    straightChain chain(n);
    const generatorModel& model = chain.model;
    zantroSim sim(chain.masses, chain.springs, chain.hinges, static_cast<float>(model.randomForce), 0.0f,
                  static_cast<float>(model.collisionSpringConstant), 0.0f, static_cast<float>(model.timeStep),
                  scheme, false, 42, ZANTRO_KERNEL_DIR, jacobianEntriesCap, 0);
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
    ->Args({101, -1})  // gyrocheck's chain
    ->ArgsProduct({{1000, 10000, 100000}, {-1, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Speed of whole simulator steps on straight DNA chains (generator defaults) for collision
// schemes -1, 1 and 2, on the CPU device. Run with POCL_MAX_PTHREAD_COUNT fixed; the counters give
// ms per step, ns per bead-step (plain numbers, from the loop's wall time) and the mean
// conjugate-gradient iterations per step.
#include <benchmark/benchmark.h>

#include <chrono>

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
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!sim.step()) {
            state.SkipWithError("step failed");
            return;
        }
        iterations += sim.lastSolverIterations();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    const double steps = static_cast<double>(state.iterations());
    // Plain counters: a rate counter would carry a seconds label onto these millisecond and
    // nanosecond figures.
    state.counters["ms_per_step"] = elapsed.count() / steps;
    state.counters["ns_per_bead_step"] = elapsed.count() * 1e6 / (steps * n);
    state.counters["cg_iterations"] = static_cast<double>(iterations) / steps;
}

BENCHMARK(BM_step)
    ->ArgNames({"beads", "scheme"})
    ->ArgsProduct({{101, 1000, 10000, 100000}, {-1, 1, 2}})  // 101 beads: gyrocheck's chain
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

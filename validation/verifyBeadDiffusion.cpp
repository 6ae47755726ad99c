/*
 * Measures how far free beads drift in a simulation and checks the spread of the results against
 * theory. verifyBeadDiffusion builds the beads, records their positions before the first burst and
 * after each one, computes one mean squared displacement per bead and passes them to
 * verdictOnBothSides. diffusionSweepRows runs no simulation; it prepares the arguments for
 * repeated calls, deriving mass, force and damping anew for each row.
 */
#include "verifyBeadDiffusion.h"

#include <cstdio>
#include <memory>

#include "chainStatistics.h"
#include "model.h"
#include "physicalParameters.h"
#include "validationCommon.h"
#include "zantroSim.h"

int verifyBeadDiffusion(int count, double spacing, double radius, double mass, double damping,
                        double timeStep, double randomForce, double temperature, double viscosity,
                        double springDampingFactor, int seed, const std::string& openCLDirectory, int burst,
                        int repeat, int stride, bool useGPU) {
    // Free beads in a row, the first one spacing away from the origin.
    mass_node* beads = nullptr;
    for (int i = 1; i <= count; ++i) {
        // Too many beads for memory: stop at the first that cannot be built, after its message.
        if (add_mass(&beads, mass, static_cast<double>(i) * spacing, 0, 0, 1, damping, radius) != 0) return 1;
    }

    // The lambda can be called twice with the same bead list, for the GPU and then for the CPU. No
    // springs, no hinges and collision scheme -1 keep the beads free of one another.
    const std::unique_ptr<zantroSim> sim(openSimulator(beads, useGPU, [&](bool gpu) {
        return new zantroSim(beads, nullptr, nullptr, static_cast<float>(randomForce),
                             static_cast<float>(springDampingFactor), 0.0f, 0.0f,
                             static_cast<float>(timeStep), -1, gpu, seed, openCLDirectory, jacobianEntriesCap, 0);
    }));
    if (!sim) return 1;

    // Bead j is position j of the simulator's state; a simulator in error repeats its last state.
    const size_t n = static_cast<size_t>(count);
    std::vector<std::vector<cl_float4>> trajectories(n);
    std::vector<cl_float4> positions, velocities;
    auto sample = [&]() {
        sim->getState(positions, velocities);
        for (size_t j = 0; j < n && j < positions.size(); ++j)
            trajectories[j].push_back(positions[j]);
    };
    sample();
    for (int k = 0; k < repeat; ++k) {
        sim->run(burst);
        sample();
    }

    // The expectation must use the same lag as the measurement: 10 steps of 9 ns with stride 1
    // make 90 ns, with stride 3 they make 270 ns.
    const double lagTime = (static_cast<double>(burst) * timeStep) * static_cast<double>(stride);
    const double expected = expectedMeanSquaredDisplacement(temperature, lagTime, viscosity, radius);
    std::vector<double> displacements;
    for (size_t j = 0; j < n; ++j) {
        displacements.push_back(meanSquaredDisplacement(trajectories[j], stride));
        if (validationVerbose)
            printf("Bead %d MSD: %lg (expected %lg)\n", static_cast<int>(j), displacements.back(), expected);
    }
    // Integer division gives 100 beads a threshold of 10, so at least 11 must lie on each side of
    // the expectation; below 10 beads it is 0 and one on each side is enough.
    return verdictOnBothSides(expected, displacements, count / 10);
}

std::vector<diffusionSweepRow> diffusionSweepRows(double separation, double viscosity, double timeStep,
                                                  double temperature) {
    // Integer steps, not repeated multiplication: rounding must not drop a row.
    auto scaled = [](double value, int k) { return k < 0 ? value / 100 : k > 0 ? value * 100 : value; };
    std::vector<diffusionSweepRow> rows;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c)
                for (int d = -1; d <= 1; ++d) {
                    diffusionSweepRow row;
                    row.separation = scaled(separation, a);
                    row.viscosity = scaled(viscosity, b);
                    row.timeStep = scaled(timeStep, c);
                    // Temperature is shifted, not scaled: 298.15 K gives 198.15, 298.15 and 398.15
                    // K.
                    row.temperature = temperature + 100 * d;
                    // The derived values need the row's own inputs, and damping needs the mass, so
                    // they come last and in this order.
                    row.mass = massOfDnaLength(row.separation);
                    row.randomForce =
                        randomForceMagnitude(row.separation, row.temperature, row.viscosity, row.timeStep);
                    row.damping = massDamping(row.viscosity, row.separation, row.mass);
                    rows.push_back(row);
                }
    return rows;
}

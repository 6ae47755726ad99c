#include "verifyRadiusOfGyration.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "chainStatistics.h"
#include "model.h"
#include "physicalParameters.h"
#include "validationCommon.h"
#include "zantroSim.h"

int verifyRadiusOfGyration(double chainLength, double separation, double collisionRadius, double mass,
                           double damping, double springConstant, double hingeConstant, double timeStep,
                           double randomForce, double temperature, double viscosity,
                           double springDampingFactor, double modulusGPa, double dnaRadius, int seed,
                           const std::string& openCLDirectory, int burst, int repeat, bool useGPU,
                           int collisionScheme, double collisionSpringConstant) {
    (void)viscosity;  // the drag per unit mass already carries it

    // A straight chain along x, one spring per neighbour pair and one hinge per triple.
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    size_t n = 0;
    const double end = chainLength + separation / 10;
    if (end > 0) {
        double x = 0;
        do {
            // A chain too long for memory stops at the first record that cannot be built, after
            // the builder's message.
            if (add_mass(&masses, mass, x, 0, 0, 1, damping, collisionRadius) != 0) return 1;
            if (n >= 1 &&
                add_spring(&springs, separation, springConstant, masses, masses->next, 1e100, 1) != 0)
                return 1;
            if (n >= 2 && add_hinge(&hinges, hingeConstant, masses, masses->next, masses->next->next, 1) != 0)
                return 1;
            ++n;
            x = x + separation;
        } while (x < end);
    }

    if (validationVerbose) printf("Constructing simulation\n");
    const std::unique_ptr<zantroSim> sim(openSimulator(masses, useGPU, [&](bool gpu) {
        return new zantroSim(masses, springs, hinges, static_cast<float>(randomForce),
                             static_cast<float>(springDampingFactor),
                             static_cast<float>(collisionSpringConstant), 0.0f, static_cast<float>(timeStep),
                             collisionScheme, gpu, seed, openCLDirectory, jacobianEntriesCap, 0);
    }));
    if (!sim) return 1;

    // Snapshot 0 is the start; snapshot k the chain after burst k.
    std::vector<std::vector<cl_float4>> snapshots;
    std::vector<cl_float4> positions, velocities;
    // A simulator in error leaves `positions` as last read, so its snapshots repeat that state.
    auto takeSnapshot = [&](std::vector<cl_float4>& snapshot) {
        sim->getState(positions, velocities);
        snapshot.assign(positions.begin(), positions.begin() + std::min(n, positions.size()));
    };
    if (validationVerbose) printf("Storing initial positions\n");
    snapshots.emplace_back();
    takeSnapshot(snapshots.back());
    for (int k = 0; k < repeat; ++k) {
        snapshots.emplace_back();
        if (validationVerbose)
            printf("Starting step %d out of %d (%lg percent)\n", k, repeat,
                   (static_cast<double>(k) / repeat) * 100);
        sim->run(burst);
        takeSnapshot(snapshots.back());
    }

    double expected = idealRadiusOfGyration(
        persistenceLength(temperature, gigaPascalsToPascals(modulusGPa), dnaRadius), chainLength);
    if (collisionScheme >= 0) {
        if (validationVerbose) printf("Extending RoG because of collisions\n");
        expected = expected * collisionExtensionFactor(static_cast<unsigned>(n - 1));
    }
    std::vector<double> radii;
    for (const std::vector<cl_float4>& snapshot : snapshots)
        radii.push_back(radiusOfGyration(snapshot));
    if (validationVerbose) {
        printf("Expected RoG: %lg\n", expected);
        for (int k = std::max(repeat - 10, 0); k < repeat; ++k)
            printf(" RoG: %lg\n", radii[k]);
    }
    return radiusOfGyrationVerdict(expected, radii, repeat);
}

int radiusOfGyrationVerdict(double expected, const std::vector<double>& radii, int repeat) {
    // The second half of the run must lie often enough on both sides of the expectation.
    const int half = repeat / 2;
    std::vector<double> examined;
    for (int k = half + 1; k < repeat; ++k)
        examined.push_back(radii[k]);
    return verdictOnBothSides(expected, examined, half / 10);
}

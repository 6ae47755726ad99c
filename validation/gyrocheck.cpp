// gyrocheck: simulates a straight DNA chain and tests its radius of gyration against the value
// expected for a worm-like chain of the DNA's bending rigidity.
#include <cmath>
#include <cstdio>
#include <string>

#include "physicalParameters.h"
#include "validationCommon.h"
#include "verifyRadiusOfGyration.h"

namespace {

void usage(const char* program) {
    static const char* const lines[] = {
        "    -CPU: Ask OpenCL to use the CPU instead of a GPU\n",
        "    -verbose: Print a lot of debugging info\n",
        "    -timestep_ns: Use this as the basic time step (default 9)\n",
        "    -burst: Run a burst of this many timesteps between reads (default 10)\n",
        "    -repeat: Run this many bursts total (default 100)\n",
        "     -chain_length (microns) (default 1)\n",
        "     -node_separation (microns) (default 0.01\n",
        "     -temperature (Celsius) (default 25)\n",
        "     -viscosity (centiPoise) (default 1.5e-5)\n",
        "         (Water = 1, but we use this to scale time)\n",
        "         (Smaller runs faster but can make the simulation unstable)\n",
        "     -damping_radius_factor: Multiplied by node_separation to determine effective radius for "
        "damping (ratio) (1)\n",
        "     -time_step (nanoseconds) (default 2)\n",
        "         (Longer time steps run faster but can make the simulation unstable\n",
        "     -modulus: Young's modulus of DNA (gigaPascal) (default 2)\n",
        "     -dna_radius: Radius of B-form DNA (nanometers) (default 0.6)\n",
        "         (The collision/visual radius will be larger than this)\n",
        "     -collision_approach: Which collision-detection scheme to use (default -1, none)\n",
        "     -collision_radius_factor: Fraction of distance collision spheres will cover (default 0.9)\n",
        "     -collision_force_factor: Number of times the spring constant to use for collision response "
        "(default 0.25)\n",
        "     -spring_damping_factor: Ratio of drag constant from relative velocity of springs to spring "
        "constants (default 0)\n",
        "    -seed: Specify the seed value for the random number generator\n",
        "        (default is 42)\n",
        "    -openCL_dir: Open the specified directory to load the openCL kernels (default is ./)\n",
    };
    fprintf(stderr, "Usage: %s [-CPU] [-verbose] [-option value]\n", program);
    for (const char* line : lines)
        fputs(line, stderr);
}

}  // namespace

// Scans the options, rejects lengths that would make chain building endless, converts to SI units,
// derives the spring, hinge, force, damping and collision values and runs one test. The exit
// status is 0 for a pass, 3 for a test that failed or could not run and -1 for bad arguments.
int main(int argc, char** argv) {
    // Progress reaches a log file or pipe as it is printed, and survives an interrupted run.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // These hold the units of the command line: microns, Celsius, centipoise, nanoseconds,
    // gigapascals and, for dnaRadius, nanometers. The converted copies further down are in SI
    // units.
    double chainLength = 1, nodeSeparation = 0.01, temperature = 25, viscosity = 1;
    double dampingRadiusFactor = 1, timeStep = 2, modulus = 2, dnaRadius = 0.6;
    double collisionRadiusFactor = 0.9, collisionForceFactor = 0.25, springDampingFactor = 0;
    // A collision scheme of -1 means none; from 0 up the test also multiplies its expected radius
    // by a collision factor.
    int collisionScheme = -1, seed = 42, burst = 10000, repeat = 6000;
    std::string openCLDirectory = "./";
    bool useCPU = false;

    // -time_step and -timestep_ns both set timeStep, so the later one on the command line wins.
    const bool scanned = scanOptions(
        argc, argv,
        {realOption("-chain_length", chainLength), realOption("-node_separation", nodeSeparation),
         realOption("-temperature", temperature), realOption("-viscosity", viscosity),
         realOption("-damping_radius_factor", dampingRadiusFactor), realOption("-time_step", timeStep),
         realOption("-modulus", modulus), realOption("-dna_radius", dnaRadius),
         integerOption("-collision_approach", collisionScheme),
         realOption("-collision_radius_factor", collisionRadiusFactor),
         realOption("-collision_force_factor", collisionForceFactor),
         realOption("-spring_damping_factor", springDampingFactor),
         integerOption("-random_number_seed", seed), textOption("-openCL_dir", openCLDirectory),
         realOption("-timestep_ns", timeStep), integerOption("-burst", burst),
         integerOption("-repeat", repeat), flagOption("-verbose", validationVerbose),
         flagOption("-CPU", useCPU)});
    // A separation that is not a positive finite length would build masses without end.
    if (!scanned || !(nodeSeparation > 0) || !std::isfinite(nodeSeparation)) {
        // Writing the test as !(x > 0) also catches NaN, for which x <= 0 would be false; isfinite
        // then stops infinity. Text that is no number arrives as 0 and is refused too.
        usage(argv[0]);
        return -1;
    }
    // Nor would a chain length that is not finite.
    if (!std::isfinite(chainLength)) {
        fputs("The chain length must be a finite number of microns.\n", stderr);
        usage(argv[0]);
        return -1;
    }

    const double s = micronsToMeters(nodeSeparation);
    // The same r feeds the spring and hinge constants here and the persistence length in the test,
    // so stiffness and expectation describe one molecule.
    const double r = nanometersToMeters(dnaRadius);
    const double T = celsiusToKelvin(temperature);
    const double dt = nanosecondsToSeconds(timeStep);
    // With the defaults L is 1e-6 m and s is 1e-8 m. The test places masses from 0 while x stays
    // below L + s/10, which gives 101 masses, 100 springs and 99 hinges.
    const double L = micronsToMeters(chainLength);
    const double E = gigaPascalsToPascals(modulus);
    const double eta = centiPoiseToPascalSeconds(viscosity);
    const double m = massOfDnaLength(s);
    const double kS = axialSpringConstant(s, E, r);
    const double kH = hingeConstant(s, E, r);
    const double F = randomForceMagnitude(s, T, eta, dt);
    const double D = massDamping(eta, s * dampingRadiusFactor, m);
    // Half the separation would make neighbouring spheres just touch, and the factor shrinks them.
    // By default masses 10 nm apart get a radius of 4.5 nm, leaving 1 nm between neighbours.
    const double R = (s * 0.5) * collisionRadiusFactor;
    // Collision stiffness is a share of kS, by default a quarter, so it follows changes in
    // separation, modulus and DNA radius.
    const double kC = kS * collisionForceFactor;

    if (validationVerbose) printf("Starting test\n");
    const int result = guardedTestRun([&] {
        // modulus is passed in gigapascals rather than as E, because the test converts it to
        // pascals itself; passing E would convert it twice.
        return verifyRadiusOfGyration(L, s, R, m, D, kS, kH, dt, F, T, eta, springDampingFactor, modulus, r,
                                      seed, openCLDirectory, burst, repeat, !useCPU, collisionScheme, kC);
    });
    if (result != 0) {
        printf("Failure.\n");
        return 3;
    }
    printf("Success!\n");
    return 0;
}

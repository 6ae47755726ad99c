// The diffusion test: simulate free beads and compare their mean squared displacements with the
// Stokes-Einstein expectation.
#pragma once

#include <string>
#include <vector>

// count: number of beads; spacing, radius (m); mass (multiples of the mass per base pair);
// damping: drag per unit mass (1/s); timeStep (s); randomForce (N); temperature (K);
// viscosity (Pa s); springDampingFactor (ratio); burst: steps between samples; repeat: number of
// bursts; stride: lag of the displacement, in bursts.
// Returns 0 when the test passes, 1 when the model cannot be built or no simulator could be
// opened, 2 when it fails.
int verifyBeadDiffusion(int count, double spacing, double radius, double mass, double damping,
                        double timeStep, double randomForce, double temperature, double viscosity,
                        double springDampingFactor, int seed, const std::string& openCLDirectory, int burst,
                        int repeat, int stride, bool useGPU);

// One row of the parameter sweep, with the bead parameters derived from the row's own values.
struct diffusionSweepRow {
    double separation;   // m; also the bead radius
    double viscosity;    // Pa s
    double timeStep;     // s
    double temperature;  // K
    double mass;
    double damping;      // drag per unit mass (1/s)
    double randomForce;  // N
};

// The 81 rows around the given values: separation, viscosity and time step divided by 100, kept
// and multiplied by 100; temperature minus 100, kept and plus 100; outermost loop first.
std::vector<diffusionSweepRow> diffusionSweepRows(double separation, double viscosity, double timeStep,
                                                  double temperature);

// The chain-size test: simulate a straight chain and compare its radius of gyration over the
// second half of the run with the value expected for a worm-like chain of the DNA's stiffness.
#pragma once

#include <string>
#include <vector>

// chainLength, separation, collisionRadius (m); mass (multiples of the mass per base pair);
// damping: drag per unit mass (1/s); springConstant (N/m); hingeConstant; timeStep (s);
// randomForce (N); temperature (K); viscosity (Pa s); springDampingFactor (ratio);
// modulusGPa: Young's modulus in GPa, as given on the command line; dnaRadius (m);
// burst: steps between snapshots; repeat: number of bursts; collisionScheme -1..2;
// collisionSpringConstant (N/m).
// Returns 0 when the test passes, 1 when the model cannot be built or no simulator could be
// opened, 2 when it fails.
int verifyRadiusOfGyration(double chainLength, double separation, double collisionRadius, double mass,
                           double damping, double springConstant, double hingeConstant, double timeStep,
                           double randomForce, double temperature, double viscosity,
                           double springDampingFactor, double modulusGPa, double dnaRadius, int seed,
                           const std::string& openCLDirectory, int burst, int repeat, bool useGPU,
                           int collisionScheme, double collisionSpringConstant);

// The verdict on the radii of gyration of snapshots 0 .. repeat (radii[k] of snapshot k): of the
// snapshots repeat/2 + 1 .. repeat - 1, more than (repeat/2)/10 must lie below `expected` and more
// than that many not below it (a NaN is not below). Returns 0 when they do, else 2.
int radiusOfGyrationVerdict(double expected, const std::vector<double>& radii, int repeat);

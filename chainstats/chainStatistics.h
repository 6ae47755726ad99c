// Statistics of bead chains and one bead's trajectory, and the values polymer theory expects.
// Points are in metres, as the simulator reads them back; w is never read.
// Coordinate differences are single precision, widened to double before squaring; every sum
// is a double accumulated strictly in index order (reordering changes the last bits).
#pragma once

#include <CL/cl_platform.h>

#include <vector>

#include "physicalParameters.h"

double squaredDistance(const cl_float4& a, const cl_float4& b);
double distance(const cl_float4& a, const cl_float4& b);
// Mean of the points, in single precision; (0, 0, 0) for no points. w is 0 and means nothing.
cl_float4 centroid(const std::vector<cl_float4>& points);
// Root-mean-square distance from the centroid; -1 for no points, 0 for one.
double radiusOfGyration(const std::vector<cl_float4>& points);
// Squared distance of the first and last point; -1 for fewer than two points.
double endToEndDistanceSquared(const std::vector<cl_float4>& points);
// Sum of the distances of consecutive points; -1 for fewer than two points.
double contourLength(const std::vector<cl_float4>& points);
// Mean squared displacement over all sample pairs `lag` samples apart; 0 when there is no pair
// (lag at or beyond the trajectory's length, or negative).
double meanSquaredDisplacement(const std::vector<cl_float4>& trajectory, int lag);

// Stokes-Einstein mean squared displacement 6*D*t in three dimensions, D = kB*T/(6*pi*eta*r):
// temperature (K), time (s), viscosity (Pa s), bead radius (m).
double expectedMeanSquaredDisplacement(double temperature, double time, double viscosity, double radius);
// Persistence length E*I/(kB*T) (m) of an elastic rod: temperature (K), modulus (Pa), radius (m).
double persistenceLength(double temperature, double modulus, double radius);
// Radius of gyration sqrt(Lp*L/6) (m) of an ideal worm-like chain with L much larger than Lp:
// the ideal chain's Rg^2 = b L / 6 (Rubinstein and Colby, Polymer Physics, 2003, ch. 2) with
// Kuhn length b = Lp. (The worm-like chain's Kuhn length is 2 Lp, which would give Lp L / 3.)
double idealRadiusOfGyration(double persistenceLength, double contourLength);
// n^0.1: how much collisions extend the chain of n segments beyond the ideal radius.
double collisionExtensionFactor(unsigned n);

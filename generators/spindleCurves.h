// Spindle loops: rational B-spline curves through control points, beads placed along them at
// equal arc length, and the structure-file lines of one chromatin loop with its condensin
// staples and cohesin rings. Curves and beads are single precision, ring geometry double.
#pragma once

#include <cstdio>
#include <vector>

#include "generatorCommon.h"

// A point of a curve, metres.
struct curvePoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Open uniform integer knot vector x1 ... x(n+k) (stored from index 0) for n control points
// and basis order k >= 1: k repeated zeros, then one step per knot, then k repeats of the end.
std::vector<int> openUniformKnotVector(int n, int k);

// Rational basis R1 ... Rn (stored from index 0 in `basis`) of order k at parameter t, over
// `knots` from openUniformKnotVector and one weight per control point. At the last knot the
// basis picks the last control point; all values are 0 when the weighted sum is 0.
void rationalBasis(int k, float t, const std::vector<int>& knots, const std::vector<float>& weights,
                   std::vector<float>& basis);

// `count` (>= 2) points of the curve at equally spaced parameter values from the first knot.
// The parameter accumulates in single precision, so the last sample may fall just short of the
// curve's end.
std::vector<curvePoint> sampleCurve(const std::vector<curvePoint>& controls,
                                    const std::vector<float>& weights, int k, int count);

// Distance of two points, single precision, summed x, y, z.
float pointDistance(const curvePoint& a, const curvePoint& b);

// The point at distance d from a on the straight line towards b (a and b distinct).
curvePoint pointAtDistance(const curvePoint& a, const curvePoint& b, float d);

// Beads along the polyline of `samples` (taken by value: the walk overwrites them), each at arc
// length `separation` (> 0) from the previous one, the first from the first sample, which is
// never a bead itself. The remainder shorter than `separation` gets no bead.
std::vector<curvePoint> resampleCurve(std::vector<curvePoint> samples, float separation);

// Condensin staples of one file: which staple numbers to leave out, and how many were found.
struct condensinStaples {
    static constexpr unsigned tableSize = 128;
    bool missing[tableSize] = {};  // missing[n - 1]: staple n is not written
    unsigned count = 0;            // staples found so far, written or not

    // Marks staple `number`; false when it lies outside 1 ... tableSize.
    bool markMissing(int number);
    // Numbers beyond the table have no mark and are always written.
    bool isMissing(unsigned number) const;
};

// genfuse's own settings for every loop.
struct spindleOptions {
    int basisOrder = 4;                  // spline order, 1 ... number of control points
    int sampleCount = 5000;              // curve samples before resampling
    bool chains = true;                  // write the chromatin chain
    bool staples = true;                 // look for condensin staples while writing the chain
    bool rings = true;                   // write cohesin rings around the first loops
    double cohesinOffsetMicrons = 0.22;  // x of the rings' plane before turning
    double cohesinXOffsetMicrons = 0.0;  // shift of the rings along z before turning
};

// Loops numbered below cohesinLoopCount get cohesinRingsPerLoop cohesin rings each.
constexpr int cohesinLoopCount = 16;
constexpr int cohesinRingsPerLoop = 3;

// Circumference of a cohesin ring, metres.
double cohesinRingCircumference();

// Masses in each cohesin ring for bead spacing `separation` (metres), as stepped_position_count
// counts them: structureMassLimit + 1 for any count beyond the limit.
size_t cohesinRingMassCount(double separation);

// The chain beads of one loop: the curve through `controls` sampled at options.sampleCount
// points of order options.basisOrder, then resampled at `separation` (metres, taken in single
// precision).
std::vector<curvePoint> dnaLoopBeads(const std::vector<curvePoint>& controls,
                                     const std::vector<float>& weights, double separation,
                                     const spindleOptions& options);

// Writes loop `curveNumber`: the chain of `beads` (from dnaLoopBeads; none when chains are off)
// with its springs, hinges and condensin staples, and its cohesin rings when curveNumber <
// cohesinLoopCount, numbering masses from `firstMass`. Springs, hinges and masses take their
// constants from `model`. Returns the next free mass number. Rings need at least 3 masses each,
// and all masses of the file must stay within structureMassLimit (both checked by the caller).
unsigned writeDnaLoop(std::FILE* out, const std::vector<curvePoint>& beads, int curveNumber,
                      unsigned firstMass, condensinStaples& staples, const generatorModel& model,
                      const spindleOptions& options);

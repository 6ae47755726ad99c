/*
 * Turns a loop's control points into evenly spaced chain beads, then writes those beads with their
 * springs, hinges, staples and rings as structure-file lines. dnaLoopBeads runs the first half:
 * sampleCurve evaluates the spline through rationalBasis over one knot vector, and resampleCurve
 * walks the resulting polyline. writeDnaLoop runs the second half, calling searchStaple after each
 * bead when staples are on and appending the cohesin rings last. Mass numbers run on from
 * firstMass through chain and rings, while the condensinStaples object carries the staple count
 * across calls.
 */
#include "spindleCurves.h"

#include <cmath>

// For n = 5 and k = 4 the nine knots are 0 0 0 0 1 2 2 2 2: only i = 5 and i = 6 satisfy the step
// rule. The last value is n - k + 1, which sampleCurve uses as the end of the parameter range.
std::vector<int> openUniformKnotVector(int n, int k) {
    std::vector<int> knots(static_cast<size_t>(n + k), 0);
    // 1-based i as in the usual statement of the rule: the knot steps where k < i < n + 2.
    for (int i = 2; i <= n + k; ++i)
        knots[i - 1] = knots[i - 2] + ((k < i && i < n + 2) ? 1 : 0);
    return knots;
}

// Each order leaves one valid entry fewer in the buffer, from n + k - 1 at order 1 down to n at
// order k. Since n is taken from weights, knots must have been built for that same n.
void rationalBasis(int k, float t, const std::vector<int>& knots, const std::vector<float>& weights,
                   std::vector<float>& basis) {
    const int n = static_cast<int>(weights.size());
    const int count = n + k - 1;  // first-order basis functions
    basis.assign(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i)
        basis[i] = (static_cast<float>(knots[i]) <= t && t < static_cast<float>(knots[i + 1])) ? 1.0f : 0.0f;

    // Cox-de Boor, raising the order in place; basis[i + 1] still holds the lower order.
    for (int j = 2; j <= k; ++j) {
        for (int i = 0; i < n + k - j; ++i) {
            float d = 0.0f;
            // A nonzero lower-order value means its knot span is not empty, so the divisor is
            // positive; the test skips the 0/0 that repeated knots would give.
            if (basis[i] != 0.0f)
                d = ((t - static_cast<float>(knots[i])) * basis[i]) /
                    static_cast<float>(knots[i + j - 1] - knots[i]);
            float e = 0.0f;
            if (basis[i + 1] != 0.0f)
                e = ((static_cast<float>(knots[i + j]) - t) * basis[i + 1]) /
                    static_cast<float>(knots[i + j] - knots[i + 1]);
            basis[i] = d + e;
        }
    }
    // No half-open interval holds the last knot: there the curve ends at its last point.
    if (t == static_cast<float>(knots[n + k - 1])) basis[n - 1] = 1.0f;

    // Entries from n on hold leftovers of lower orders and are not part of the result.
    basis.resize(static_cast<size_t>(n));
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += basis[i] * weights[i];
    for (int i = 0; i < n; ++i)
        basis[i] = (sum == 0.0f) ? 0.0f : (basis[i] * weights[i]) / sum;
}

std::vector<curvePoint> sampleCurve(const std::vector<curvePoint>& controls,
                                    const std::vector<float>& weights, int k, int count) {
    const int n = static_cast<int>(controls.size());
    const std::vector<int> knots = openUniformKnotVector(n, k);
    const float tMax = static_cast<float>(knots.back());
    // With tMax = 2 and count = 5 the step is 0.5, and q = 0 to 4 visits 0, 0.5, 1, 1.5 and 2.
    const float step = tMax / static_cast<float>(count - 1);

    std::vector<curvePoint> samples(static_cast<size_t>(count));
    std::vector<float> basis;
    float t = 0.0f;
    for (int q = 0; q < count; ++q) {
        // A t past the last knot lies in no interval and would give a zero basis, hence a sample
        // at the origin. Snapping to tMax makes the exact comparison in rationalBasis succeed.
        if (static_cast<double>(tMax - t) < 5e-12) t = tMax;
        rationalBasis(k, t, knots, weights, basis);
        curvePoint s;
        for (int i = 0; i < n; ++i) {
            s.x += basis[i] * controls[i].x;
            s.y += basis[i] * controls[i].y;
            s.z += basis[i] * controls[i].z;
        }
        samples[q] = s;
        t = t + step;
    }
    return samples;
}

float pointDistance(const curvePoint& a, const curvePoint& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

curvePoint pointAtDistance(const curvePoint& a, const curvePoint& b, float d) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    const float fraction = d / std::sqrt(dy * dy + dx * dx + dz * dz);
    curvePoint p;
    p.x = fraction * dx + a.x;
    p.y = fraction * dy + a.y;
    p.z = fraction * dz + a.z;
    return p;
}

// With samples at x = 0, 1, 2, 3, 4 and separation 1.5, the first walk stops at x = 2 with arc 2,
// so the bead goes to 1.5 and replaces that sample; the next lands at 3, and the unit left over
// gets none. Each bead uses up a sample, so samples must lie closer together than the separation
// for the beads to follow the whole curve.
std::vector<curvePoint> resampleCurve(std::vector<curvePoint> samples, float separation) {
    std::vector<curvePoint> beads;
    const size_t last = samples.empty() ? 0 : samples.size() - 1;
    size_t a = 0;
    while (a < last) {
        size_t b = a + 1;
        float arc = pointDistance(samples[a], samples[b]);
        while (arc < separation) {
            if (b == last) return beads;
            a = b;
            ++b;
            arc = arc + pointDistance(samples[a], samples[b]);
        }
        // Arc length already covered at samples[a]; the bead needs only the rest of the separation
        // on this segment. The segment has positive length, because arc was below the separation
        // without it, so pointAtDistance gets distinct points.
        const float before = arc - pointDistance(samples[a], samples[b]);
        const curvePoint bead = pointAtDistance(samples[a], samples[b], separation - before);
        beads.push_back(bead);
        // The next bead is measured from this one, on through the rest of the polyline.
        samples[b] = bead;
        a = b;
    }
    return beads;
}

bool condensinStaples::markMissing(int number) {
    if (number < 1 || number > static_cast<int>(tableSize)) return false;
    missing[number - 1] = true;
    return true;
}

bool condensinStaples::isMissing(unsigned number) const {
    return number >= 1 && number <= tableSize && missing[number - 1];
}

namespace {

// Cohesin ring radius (metres). The ring's masses sit one bead spacing apart along its
// circumference, and the closing spring bridges the gap left before the first mass.
const double ringRadius = 0.0255 * 1e-6;

void writeMassLine(std::FILE* out, unsigned number, double mass, double x, double y, double z, int colour) {
    std::fprintf(out, "mass %u\t%g\t%g %g %g %d\n", number, mass, x, y, z, colour);
}

// After writing mass i of the chain: looks for a staple from the previous bead e back to an
// earlier bead of the same loop more than 10 beads before it, where the chain returns close to
// the spindle (z) axis. Only the first such bead after the last staple's upper end is taken.
void searchStaple(std::FILE* out, const std::vector<curvePoint>& beads, unsigned firstMass, unsigned i,
                  unsigned& lastStapleEnd, condensinStaples& staples, double springConstant) {
    // The guard keeps i = 0 from wrapping to a huge e that would pass the next test. That test in
    // turn keeps e - 10 and e - firstMass from wrapping, as lastStapleEnd is never below
    // firstMass.
    const unsigned e = (i == 0) ? 0 : i - 1;
    if (!(e > lastStapleEnd + 10)) return;
    const curvePoint& q = beads[e - firstMass];
    curvePoint onAxis;
    onAxis.z = q.z;
    if (!(static_cast<double>(pointDistance(q, onAxis)) < 1.5e-7)) return;
    for (unsigned c = lastStapleEnd + 1; c < e - 10; ++c) {
        const float d = pointDistance(q, beads[c - firstMass]);
        if (static_cast<double>(d) < 1e-8) {
            const unsigned number = staples.count + 1;
            if (!staples.isMissing(number))
                write_spring_line(out, false, e, c, static_cast<double>(d), springConstant);
            // A staple marked missing still takes its number and moves lastStapleEnd, so leaving
            // one out neither renumbers nor shifts the others.
            staples.count = number;
            lastStapleEnd = e;
            return;
        }
    }
}

// Three rings standing beside the loop's base; loop 0's are placed as computed, later loops'
// are turned about the spindle axis by 22.5 degrees per loop.
unsigned writeCohesinRings(std::FILE* out, int l, unsigned next, const generatorModel& model,
                           const spindleOptions& options) {
    const double pi = std::acos(-1.0);
    const double s = model.separation;
    const double circumference = cohesinRingCircumference();
    const double x0 = options.cohesinOffsetMicrons * 1e-6;
    const double ringY[cohesinRingsPerLoop] = {4.1e-8, 4e-9, 4.1e-8};
    double ringZ = (options.cohesinXOffsetMicrons - 0.165) * 1e-6;

    // Because a is close to pi / 2, sinA is 1 and cosA almost 0: x and y below reduce to turning
    // (x0, u) about z through an angle set by f - p, and z to -w. The loop number enters through f
    // alone.
    const double a = 1.570796326795;
    const double p = -4.80238898;
    const double f =
        1.570796326795 - (l * 6.28318530718 * 0.0625 + 0.06544984694979167) - 0.027925268031911112;
    const double sinA = std::sin(a), cosA = std::cos(a);
    const double sinP = std::sin(p), cosP = std::cos(p);
    const double sinF = std::sin(f), cosF = std::cos(f);

    const size_t masses = cohesinRingMassCount(s);
    for (int r = 0; r < cohesinRingsPerLoop; ++r) {
        const unsigned first = next;
        double t = 0.0;
        for (size_t j = 0; j < masses; ++j, t += s) {
            // One spacing of arc turns theta by s / circumference of a full circle: 2e-8 m on this
            // 1.6e-7 m circle is about 45 degrees.
            const double theta = ((pi * 2) * t) / circumference;
            const double u = ringRadius * std::sin(theta) + ringY[r];
            const double w = ringRadius * std::cos(theta) + ringZ;
            double x = x0, y = u, z = w;
            if (l >= 1) {
                x = (cosP * (sinA * sinF) - sinP * cosF) * u + (cosA * cosP) * w +
                    (sinP * sinF + (sinA * cosF) * cosP) * x0;
                y = (cosP * cosF + sinP * (sinA * sinF)) * u + (cosA * sinP) * w +
                    ((sinA * cosF) * sinP - cosP * sinF) * x0;
                z = (cosA * sinF) * u - sinA * w + (cosA * cosF) * x0;
            }
            writeMassLine(out, next, model.beadMass, x, y, z, 5);
            if (next >= first + 1) write_spring_line(out, true, next - 1, next, s, model.springConstant);
            if (next >= first + 2) write_hinge_line(out, true, next - 2, next - 1, next, model.hingeConstant);
            ++next;
        }
        const unsigned last = next - 1;
        // The springs and hinges so far form an open chain; this spring and the two hinges close
        // it across the seam. With fewer than 3 masses a hinge would not get three distinct ones.
        write_spring_line(out, true, last, first, s, model.springConstant);
        write_hinge_line(out, true, last - 1, last, first, model.hingeConstant);
        write_hinge_line(out, true, last, first, first + 1, model.hingeConstant);
        ringZ += 1.65e-7;
    }
    return next;
}

}  // namespace

double cohesinRingCircumference() {
    return std::acos(-1.0) * (ringRadius * 2);
}

// Ending the positions one separation short of the full circle keeps the last mass from crowding
// the first.
size_t cohesinRingMassCount(double separation) {
    return stepped_position_count(cohesinRingCircumference() - separation, separation, false);
}

std::vector<curvePoint> dnaLoopBeads(const std::vector<curvePoint>& controls,
                                     const std::vector<float>& weights, double separation,
                                     const spindleOptions& options) {
    return resampleCurve(sampleCurve(controls, weights, options.basisOrder, options.sampleCount),
                         static_cast<float>(separation));
}

unsigned writeDnaLoop(std::FILE* out, const std::vector<curvePoint>& beads, int curveNumber,
                      unsigned firstMass, condensinStaples& staples, const generatorModel& model,
                      const spindleOptions& options) {
    const int colour = curveNumber % 4 + 1;
    const size_t g = beads.size();
    // Starting from this loop's first mass keeps a staple from joining two loops; staples.count is
    // not reset, so numbering continues from the previous call.
    unsigned lastStapleEnd = firstMass;
    for (size_t j = 0; j < g; ++j) {
        const unsigned i = firstMass + static_cast<unsigned>(j);
        // Heavy end beads hold the loop's ends nearly in place.
        const double mass = (j == 0 || j == g - 1) ? model.beadMass * 100000 : model.beadMass;
        writeMassLine(out, i, mass, beads[j].x, beads[j].y, beads[j].z, colour);
        if (j >= 1) write_spring_line(out, false, i - 1, i, model.separation, model.springConstant);
        if (j >= 2) write_hinge_line(out, false, i - 2, i - 1, i, model.hingeConstant);
        if (options.staples)
            searchStaple(out, beads, firstMass, i, lastStapleEnd, staples, model.springConstant);
    }
    // With no beads the loop above writes nothing, and the rings start at firstMass itself.
    unsigned next = firstMass + static_cast<unsigned>(g);
    if (options.rings && curveNumber < cohesinLoopCount)
        next = writeCohesinRings(out, curveNumber, next, model, options);
    return next;
}

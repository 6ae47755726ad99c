// Chain statistics; the precision and summation order are part of the contract.
#include "chainStatistics.h"

#include <cmath>

namespace {
const double pi = 2.0 * std::acos(0.0);
const double boltzmann = 1.3806488e-23;  // J/K

// Squared length of a single-precision difference vector, widened before squaring.
double squaredLength(float dx, float dy, float dz) {
    // A float's 24 significant bits square exactly within a double's 53, so only the two additions
    // round.
    return (square(dx) + square(dy)) + square(dz);
}
}  // namespace

double squaredDistance(const cl_float4& a, const cl_float4& b) {
    return squaredLength(a.s[0] - b.s[0], a.s[1] - b.s[1], a.s[2] - b.s[2]);
}

double distance(const cl_float4& a, const cl_float4& b) {
    return std::sqrt(squaredDistance(a, b));
}

cl_float4 centroid(const std::vector<cl_float4>& points) {
    cl_float4 c;
    c.s[0] = c.s[1] = c.s[2] = c.s[3] = 0.0f;
    if (points.empty()) return c;
    // The sums stay in single precision, so the mean carries float rounding. radiusOfGyration
    // measures from this mean, so summing in double here would change its last bits too.
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (const cl_float4& p : points) {
        sx += p.s[0];
        sy += p.s[1];
        sz += p.s[2];
    }
    const float n = static_cast<float>(points.size());
    c.s[0] = sx / n;
    c.s[1] = sy / n;
    c.s[2] = sz / n;
    return c;
}

double radiusOfGyration(const std::vector<cl_float4>& points) {
    if (points.empty()) return -1;
    const cl_float4 c = centroid(points);
    double sum = 0;
    for (const cl_float4& p : points)
        sum += squaredLength(c.s[0] - p.s[0], c.s[1] - p.s[1], c.s[2] - p.s[2]);
    return std::sqrt(sum / static_cast<double>(points.size()));
}

double endToEndDistanceSquared(const std::vector<cl_float4>& points) {
    // The -1 stands where a square is expected, so a caller that wants the plain distance must
    // test for it before taking the root, as coilsize does.
    if (points.size() < 2) return -1;
    return squaredDistance(points.front(), points.back());
}

double contourLength(const std::vector<cl_float4>& points) {
    if (points.size() < 2) return -1;
    double sum = 0;
    for (size_t i = 1; i < points.size(); ++i)
        sum += distance(points[i - 1], points[i]);
    return sum;
}

double meanSquaredDisplacement(const std::vector<cl_float4>& trajectory, int lag) {
    // A negative lag would pair points before the trajectory's start: no pair.
    if (lag < 0) return 0;
    // With 10 samples and a lag of 3 there are 7 pairs, the last joining samples 6 and 9, so i +
    // lag stays inside the trajectory.
    const int pairs = static_cast<int>(trajectory.size()) - lag;
    if (pairs <= 0) return 0;
    double sum = 0;
    for (int i = 0; i < pairs; ++i) {
        const cl_float4& a = trajectory[i];
        const cl_float4& b = trajectory[i + lag];
        const float dx = a.s[0] - b.s[0];
        const float dy = a.s[1] - b.s[1];
        const float dz = a.s[2] - b.s[2];
        // Three separate additions to the running sum round differently from adding one
        // squaredLength result, so merging them would change the last bits.
        sum += square(dx);
        sum += square(dy);
        sum += square(dz);
    }
    return sum / static_cast<double>(pairs);
}

double expectedMeanSquaredDisplacement(double temperature, double time, double viscosity, double radius) {
    // The 6 of 6*D*t cancels the 6 in the denominator of D, which is why neither appears here.
    return ((temperature * boltzmann) * time) / ((pi * viscosity) * radius);
}

double persistenceLength(double temperature, double modulus, double radius) {
    return bendingRigidity(modulus, radius) / (temperature * boltzmann);
}

double idealRadiusOfGyration(double persistenceLength, double contourLength) {
    return std::sqrt((persistenceLength * contourLength) / 6);
}

double collisionExtensionFactor(unsigned n) {
    // The growth is slow: 1024 segments give a factor of about 2, and one segment gives 1.
    return std::pow(static_cast<double>(n), 0.1);
}

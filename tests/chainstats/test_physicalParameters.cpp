// Guards the unit conversions and parameter formulas: exact bits of the documented values.
#include <gtest/gtest.h>

#include <cmath>

#include "physicalParameters.h"

namespace {

struct exactCase {
    const char* what;
    double got;
    double expected;
};

// Each value is the shortest decimal of the double the formula must give; an operation done in
// another order (x * 0.001 instead of (x * 0.01) * 0.1, r*r*r*r instead of pow) changes bits.
TEST(PhysicalParameters, FormulasGiveTheDocumentedBits) {
    // The worked example: chain 1 um, separation 0.01 um, 25 C, 1 cP, damping radius factor 1,
    // 2 ns, 2 GPa, 0.6 nm, collision radius factor 0.9, collision force factor 0.25.
    const double s = micronsToMeters(0.01);
    const double r = nanometersToMeters(0.6);
    const double T = celsiusToKelvin(25);
    const double dt = nanosecondsToSeconds(2);
    const double E = gigaPascalsToPascals(2);
    const double eta = centiPoiseToPascalSeconds(1);
    const double m = massOfDnaLength(s);
    const double kS = axialSpringConstant(s, E, r);
    const exactCase cases[] = {
        {"separation", s, 1e-08},
        {"temperature", T, 298.15},
        {"time step", dt, 2e-09},
        {"viscosity", eta, 0.001},
        {"modulus", E, 2e+09},
        {"chain length", micronsToMeters(1), 1e-06},
        {"bead mass", m, 3.3888888888888893e-20},
        {"spring constant", kS, 0.22619467105846508},
        {"hinge constant", hingeConstant(s, E, r), 4.071504079052372e-12},
        {"random force", randomForceMagnitude(s, T, eta, dt), 2.785541148155766e-11},
        {"drag per mass", massDamping(eta, s * 1, m), 5.562164042421272e+09},
        {"collision radius", (s * 0.5) * 0.9, 4.500000000000001e-09},
        {"collision spring constant", kS * 0.25, 0.05654866776461627},
        {"5 cP in Pa s, two multiplications", centiPoiseToPascalSeconds(5), 0.005000000000000001},
        {"5 cP in P", centiPoiseToPoise(5), 0.05},
        {"0.05 P in Pa s", poiseToPascalSeconds(0.05), 0.005000000000000001},
        {"base pairs in 10 nm", metersToBasePairs(1e-8), 33.333333333333336},
        {"mass of 10 nm", massOfDnaLength(1e-8), 3.3888888888888893e-20},
        {"300 K to C", kelvinToCelsius(300), 26.850000000000023},
        {"300 K to C and back", celsiusToKelvin(kelvinToCelsius(300)), 300},
        {"mass per base pair", massPerBasePair, 1.0166666666666667e-21},
    };
    for (const exactCase& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

// The formulas against their textbook forms in long double: guards the physics, not the bits.
TEST(PhysicalParameters, FormulasMatchTheirPhysicalDefinitions) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double kB = 1.3806488e-23L;
    const double L = 2.5e-8, E = 1.7e9, r = 7e-10, T = 310.0, eta = 0.0021, dt = 3e-9, m = 4e-20;
    const long double EI = E * pi * powl(r, 4) / 4;
    struct {
        const char* what;
        double got;
        long double expected;
    } cases[] = {
        {"E pi r^2 / L", axialSpringConstant(L, E, r), E * pi * r * r / L},
        {"E pi r^4 / 4", bendingRigidity(E, r), EI},
        {"2 E I / L^2", hingeConstant(L, E, r), 2 * EI / (L * L)},
        {"sqrt(12 pi eta r kB T / dt)", randomForceMagnitude(r, T, eta, dt),
         sqrtl(12 * pi * eta * r * kB * T / dt)},
        {"6 pi eta r / m", massDamping(eta, r, m), 6 * pi * eta * r / m},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.got / c.expected, 1.0L, 1e-14L) << c.what;
}

TEST(PhysicalParameters, ZeroSeparationGivesIeeeValuesWithoutComplaint) {
    const double E = 2e9, r = 6e-10;
    EXPECT_TRUE(std::isinf(axialSpringConstant(0, E, r)));
    EXPECT_TRUE(std::isinf(hingeConstant(0, E, r)));
    EXPECT_EQ(massOfDnaLength(0), 0.0);
    EXPECT_EQ(randomForceMagnitude(0, 298.15, 0.001, 2e-9), 0.0);
    EXPECT_TRUE(std::isnan(massDamping(0.001, 0, massOfDnaLength(0))));
}

}  // namespace

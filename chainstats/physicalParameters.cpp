// Unit conversions and model-parameter formulas; each operation order below is part of the contract.
#include "physicalParameters.h"

#include <cmath>

namespace {
const double pi = 2.0 * std::acos(0.0);
const double boltzmann = 1.3806488e-23;  // J/K
}  // namespace

const double massPerBasePair = 1.0166666666666667e-21;

double micronsToMeters(double microns) {
    return microns * 1e-6;
}
double nanometersToMeters(double nanometers) {
    return nanometers * 1e-9;
}
double nanosecondsToSeconds(double nanoseconds) {
    return nanoseconds * 1e-9;
}
double gigaPascalsToPascals(double gigaPascals) {
    return gigaPascals * 1e9;
}
double celsiusToKelvin(double celsius) {
    return celsius + 273.15;
}
double kelvinToCelsius(double kelvin) {
    return kelvin - 273.15;
}
double centiPoiseToPoise(double centiPoise) {
    return centiPoise * 0.01;
}
double poiseToPascalSeconds(double poise) {
    return poise * 0.1;
}
double centiPoiseToPascalSeconds(double centiPoise) {
    // Same two roundings as centiPoiseToPoise followed by poiseToPascalSeconds, so the direct and
    // the chained conversion agree to the bit.
    return (centiPoise * 0.01) * 0.1;
}
double metersToBasePairs(double meters) {
    return meters / 3e-10;
}
double massOfDnaLength(double meters) {
    // The base-pair count is not rounded to a whole number, so a length of 4.5e-10 m has the mass
    // of about 1.5 base pairs.
    return (meters / 3e-10) * massPerBasePair;
}

double axialSpringConstant(double length, double modulus, double radius) {
    return (((radius * radius) * pi) * modulus) / length;
}

double bendingRigidity(double modulus, double radius) {
    // Multiplying by 0.25 only shifts the exponent and adds no rounding. The fourth power makes
    // the radius dominate: doubling it gives 16 times the rigidity.
    return (std::pow(radius, 4.0) * (pi * modulus)) * 0.25;
}

double hingeConstant(double length, double modulus, double radius) {
    return (bendingRigidity(modulus, radius) * 2) / (length * length);
}

double randomForceMagnitude(double radius, double temperature, double viscosity, double timeStep) {
    // The time step divides under the root, so a step four times shorter doubles the force.
    return std::sqrt(((temperature * boltzmann) / timeStep) * (((pi * 12) * radius) * viscosity));
}

double massDamping(double viscosity, double radius, double mass) {
    // Dividing the drag coefficient by the mass means that a heavier bead of the same radius gets
    // a smaller value.
    return (((pi * 6) * viscosity) * radius) / mass;
}

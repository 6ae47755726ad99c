// Unit conversions and the formulas that turn physical inputs into model parameters.
// Plain functions on doubles; the order of each formula's operations is fixed, so equal inputs
// give equal bits in every program. No argument is checked: zeros give IEEE infinities and NaNs.
#pragma once

// Mass the model gives one base pair of DNA; every bead mass is a multiple of it.
extern const double massPerBasePair;

double micronsToMeters(double microns);
double nanometersToMeters(double nanometers);
double nanosecondsToSeconds(double nanoseconds);
double gigaPascalsToPascals(double gigaPascals);
double celsiusToKelvin(double celsius);
double kelvinToCelsius(double kelvin);
double centiPoiseToPoise(double centiPoise);
double poiseToPascalSeconds(double poise);
// (x x 0.01) x 0.1, not x x 0.001: the two differ in the last bit.
double centiPoiseToPascalSeconds(double centiPoise);
// Metres of DNA to base pairs, at 3e-10 m per base pair.
double metersToBasePairs(double meters);
// Mass of a stretch of DNA given in metres.
double massOfDnaLength(double meters);

// Axial stiffness E*pi*r^2/L (N/m) of a rod of length L (m), Young's modulus E (Pa), radius r (m).
double axialSpringConstant(double length, double modulus, double radius);
// Bending rigidity E*I (N m^2) of a rod, I = pi*r^4/4.
double bendingRigidity(double modulus, double radius);
// Stiffness 2*E*I/L^2 of a hinge between two rods of length L (m).
double hingeConstant(double length, double modulus, double radius);
// Random thermal force on a bead (N): sqrt(12*pi*eta*r*kB*T/dt), radius r (m), temperature T (K),
// viscosity eta (Pa s), time step dt (s).
double randomForceMagnitude(double radius, double temperature, double viscosity, double timeStep);
// Stokes drag 6*pi*eta*r (Stokes' law for a sphere at low Reynolds number) divided by the bead
// mass: a damping rate per unit mass.
double massDamping(double viscosity, double radius, double mass);

// x x x, for the formulas and the chain statistics alike.
inline double square(double x) {
    return x * x;
}

// genhoop: the structure file of two straight DNA chains turned to cross each other and a
// closed ring of beads standing upright beside them.
#include <cmath>
#include <cstdio>
#include <vector>

#include "generatorCommon.h"

namespace {

const double anchorMass = 1000000;  // first bead of each chain, nearly immovable
const double ringRadius = 3e-8;     // metres
const double ringCentreX = 2.7e-7;  // metres

// A mass's spring and hinge back along its own body, whose first mass is `first`.
void writeBodyLinks(FILE* out, unsigned first, unsigned k, const generatorModel& model) {
    if (k >= first + 1) write_spring_line(out, true, k - 1, k, model.separation, model.springConstant);
    if (k >= first + 2) write_hinge_line(out, true, k - 2, k - 1, k, model.hingeConstant);
}

int generate(int argc, char** argv) {
    generatorOptions options;
    if (!parse_generator_command_line(argc, argv, generatorUsageChains, &options, nullptr, nullptr))
        return -1;
    const generatorModel model = derive_generator_model(&options);
    if (!generator_model_is_finite(&model)) return -1;
    const double L = model.chainLength;
    const double s = model.separation;
    const double pi = std::acos(-1.0);
    const double circumference = pi * 6e-8;

    // Ring masses at t = 0, s, ... up to the circumference less one spacing, which the closing
    // spring bridges.
    const size_t ringMasses = stepped_position_count(circumference - s, s, true);
    // The closing lines join the last ring mass to the first two: with fewer than three masses
    // they would name the same mass twice, or masses of the chains.
    if (ringMasses < 3) {
        fprintf(stderr,
                "The node separation is too large for the ring: it must hold at least 3 masses "
                "(separation at most %g microns).\n",
                circumference / 3 * 1e6);
        return -1;
    }
    // The second chain reuses the first chain's points, but counts L / s of them.
    const size_t firstMasses = stepped_position_count(L, s, false);
    const double wanted = std::trunc(L / s);
    const size_t secondMasses = wanted > static_cast<double>(firstMasses) ? firstMasses
                                : wanted > 0                              ? static_cast<size_t>(wanted)
                                                                          : 0;
    if (!generator_mass_count_fits(firstMasses + secondMasses + ringMasses,
                                   "-chain_length and -node_separation"))
        return -1;

    // Unturned positions of the first chain (v = 0), gathered before the output is opened, so
    // that a chain too long for memory leaves no file behind.
    std::vector<double> along;
    along.reserve(firstMasses);
    for (double u = 0; along.size() < firstMasses; u += s)
        along.push_back(u);

    FILE* out = open_generator_output(&options);
    if (!out) return -1;
    write_structure_header(out, &options, &model);

    // The angles 45 and 90 are in radians: the chains are turned by these amounts.
    const double c1 = std::cos(45.0), s1 = std::sin(45.0);
    const double c2 = std::cos(90.0), s2 = std::sin(90.0);
    const double B = L * 0.5;

    unsigned k = 0;
    for (; k < along.size() && !ferror(out); ++k) {
        const double u = along[k];
        const double x = (c1 * (u - B) - s1 * (0 - B)) - 2e-7;
        const double y = (s1 * (u - B) + c1 * (0 - B)) + 2e-7;
        fprintf(out, "  mass %u\t%g\t%g %g 0 %d\n", k, k == 0 ? anchorMass : model.beadMass, x, y, 1);
        writeBodyLinks(out, 0, k, model);
    }

    const unsigned first2 = k;
    for (size_t j = 0; j < secondMasses && !ferror(out); ++j, ++k) {
        const double u = along[j], v = 0;
        const double x = (c2 * (u - B) - s2 * (v - B)) - 2e-7;
        const double y = (s2 * (u - B) + c2 * (v - B)) - 2e-7;
        fprintf(out, "  mass %u\t%g\t%g %g %g %d\n", k, j == 0 ? anchorMass : model.beadMass, x, y, 1e-8, 2);
        writeBodyLinks(out, first2, k, model);
    }

    const unsigned r0 = k;
    double t = 0;
    for (size_t a = 0; a < ringMasses && !ferror(out); ++a, t += s, ++k) {
        const double theta = ((pi * 2) * t) / circumference;
        fprintf(out, "  mass %u\t%g\t%g %g %g %d\n", k, model.beadMass,
                std::sin(theta) * ringRadius + ringCentreX, 0.0, std::cos(theta) * ringRadius, 3);
        writeBodyLinks(out, r0, k, model);
    }
    const unsigned last = k - 1;
    write_spring_line(out, true, last, r0, s, model.springConstant);
    write_hinge_line(out, true, last - 1, last, r0, model.hingeConstant);
    write_hinge_line(out, true, last, r0, r0 + 1, model.hingeConstant);
    return finish_structure_file(out) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    return run_generator(generate, argc, argv);
}

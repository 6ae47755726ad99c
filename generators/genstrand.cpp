// genstrand: the structure file of one straight DNA chain on the x axis.
#include <cstdio>

#include "generatorCommon.h"

namespace {

int generate(int argc, char** argv) {
    generatorOptions options;
    if (!parse_generator_command_line(argc, argv, generatorUsageChains, &options, nullptr, nullptr))
        return -1;
    const generatorModel model = derive_generator_model(&options);
    if (!generator_model_is_finite(&model)) return -1;
    const double s = model.separation;
    // A tenth of a separation of slack keeps the last bead at x = L despite accumulated rounding.
    const size_t masses = stepped_position_count((s / 10) + model.chainLength, s, false);
    if (!generator_mass_count_fits(masses, "-chain_length and -node_separation")) return -1;

    FILE* out = open_generator_output(&options);
    if (!out) return -1;
    write_structure_header(out, &options, &model);

    double x = 0;
    // Stop at the first failed write (a full disk): the close reports it.
    for (unsigned k = 0; k < masses && !ferror(out); x += s, ++k) {
        fprintf(out, "  mass %u\t%g\t%g 0 0\n", k, model.beadMass, x);
        if (k >= 1) write_spring_line(out, true, k - 1, k, s, model.springConstant);
        if (k >= 2) write_hinge_line(out, true, k - 2, k - 1, k, model.hingeConstant);
    }
    return finish_structure_file(out) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    return run_generator(generate, argc, argv);
}

// Command line, model values and structure-file header shared by the three generators.
#include "generatorCommon.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "physicalParameters.h"

namespace {

// Lines 8 to 19 of the chain generators' usage text, which genfuse repeats as its lines 14 to 25.
const char* const sharedUsageTail[] = {
    "         (Smaller runs faster but can make the simulation unstable)\n",
    "     -damping_radius_factor: Multiplied by node_separation to determine effective radius for "
    "damping (ratio) (default 0.8)\n",
    "     -time_step (nanoseconds) (default 2)\n",
    "         (Longer time steps run faster but can make the simulation unstable\n",
    "     -modulus: Young's modulus of DNA (gigaPascal) (default 2)\n",
    "     -dna_radius: Radius of B-form DNA (nanometers) (default 0.6)\n",
    "         (The collision/visual radius will be larger than this)\n",
    "     -collision_radius_factor: Fraction of distance collision spheres will cover (default 0.9)\n",
    "     -collision_force_factor: Number of times the spring constant to use for collision "
    "response (default 0.25)\n",
    "     -spring_damping_factor: Ratio of drag constant from relative velocity of springs to "
    "spring constants (default 0)\n",
    "    -seed: Specify the seed value for the random number generator\n",
    "        (default is 42)\n",
};

// Printed between the "Usage:" line and sharedUsageTail, giving 1 + 6 + 12 = 19 lines. The
// viscosity entry must stay last, because the tail opens with the second half of its note.
const char* const chainsUsageHead[] = {
    "     outfile: Name of the output file to write to (default stdout)\n",
    "     -chain_length (microns) (default 1)\n",
    "     -node_separation (microns) (default 0.01\n",
    "     -temperature (Celsius) (default 25)\n",
    "     -viscosity (centiPoise) (default 1.5e-5)\n",
    "         (Water = 1, but we use this to scale time)\n",
};

// Holds 12 lines, so the whole text comes to 1 + 12 + 12 = 25. As in the chain text, viscosity
// comes last so that the shared tail continues its entry.
const char* const spindleUsageHead[] = {
    "     outfile: Name of the output file to write to (default stdout)\n",
    "     -cohesin_offet_microns: Specify offset (default 0.22)\n",
    "     -cohesin_x_offet_microns: Specify offset (default 0, 0.0255 is radius of cohesin)\n",
    "     -basis_order: Specify the spline basis order (default 4)\n",
    "     -missing_condensin: Specify the condensin number, separate by comma (range 1-128)\n",
    "     -nochromatin: Turn off DNA loops\n",
    "     -nocohesin: Turn off cohesin loops\n",
    "     -nocondensin: Turn off condensin staples\n",
    "   Other options:\n",
    "     -node_separation (microns) (default 0.01\n",
    "     -temperature (Celsius) (default 25)\n",
    "     -viscosity (centiPoise) (default 1)\n",
};

// N is deduced from the array, so a table can gain or lose lines without a count to keep in step.
// It accepts real arrays only, not pointers.
template <size_t N>
void printLines(const char* const (&lines)[N]) {
    // The lines go through fputs rather than as a format, so a percent sign in a usage text would
    // print as it stands.
    for (const char* line : lines)
        fputs(line, stderr);
}

// The common value options: where each one's value goes.
struct valueOption {
    // Compared whole and case-sensitively, leading dash included; abbreviations do not match.
    const char* word;
    double generatorOptions::*number;  // null for the integer seed
};

// This table serves twice: findCommonOption looks words up in it, and the end of
// parse_generator_command_line walks it to check that each double is finite. A new double option
// added here therefore gets both its parsing and its check. An entry with a null member is stored
// through atoi into randomNumberSeed, so a second integer option would need more than a new row.
const valueOption commonOptions[] = {
    {"-chain_length", &generatorOptions::chainLength},
    {"-node_separation", &generatorOptions::nodeSeparation},
    {"-temperature", &generatorOptions::temperature},
    {"-viscosity", &generatorOptions::viscosity},
    {"-damping_radius_factor", &generatorOptions::dampingRadiusFactor},
    {"-time_step", &generatorOptions::timeStep},
    {"-modulus", &generatorOptions::modulus},
    {"-dna_radius", &generatorOptions::dnaRadius},
    {"-collision_radius_factor", &generatorOptions::collisionRadiusFactor},
    {"-collision_force_factor", &generatorOptions::collisionForceFactor},
    {"-spring_damping_factor", &generatorOptions::springDampingFactor},
    {"-random_number_seed", nullptr},
};

// Returns a pointer into the static table, or null when the word should go on to the generator's
// own parser and, failing that, be taken as the output file name.
const valueOption* findCommonOption(const char* word, generatorUsage usage) {
    for (const valueOption& option : commonOptions) {
        if (strcmp(word, option.word) != 0) continue;
        // For genfuse the word is treated as unknown instead of being refused here. Its own parser
        // returns 0 for it, so "-chain_length 5" offers two file names, and the second one ends
        // the parse with the usage text.
        if (option.number == &generatorOptions::chainLength && usage != generatorUsageChains) return nullptr;
        return &option;
    }
    return nullptr;
}

// Returns false in every case so that the parser can report and leave in one statement. A null
// `problem` means that the usage text is enough or that a more exact message has already been
// printed.
bool refuse(const char* programName, generatorUsage usage, const char* problem) {
    if (problem) fputs(problem, stderr);
    print_generator_usage(programName, usage);
    return false;
}

}  // namespace

// Builds the text from three parts: a first line with the program name, the head for this kind of
// generator, and the shared tail. The tail has to come last because it continues the head's final
// entry.
void print_generator_usage(const char* programName, generatorUsage usage) {
    if (usage == generatorUsageChains) {
        fprintf(stderr, "Usage: %s [-option value] [outfile]\n", programName);
        printLines(chainsUsageHead);
    } else {
        fprintf(stderr,
                "Usage: %s [-cohesin_offset_microns O] [-cohesin_x_offset_microns O] "
                "[-basis_order k] [-missing_condensin x1,x2,x3..] [-nochromatin] [-nocohesin] "
                "[-nocondensin] [-option value] [outfile]\n",
                programName);
        printLines(spindleUsageHead);
    }
    printLines(sharedUsageTail);
}

// Each word is tried as a common option, then as one of the generator's own, then as the output
// file name. The value checks wait until all words are read, so a repeated option is judged by its
// last value. On failure `options` may already be partly changed.
bool parse_generator_command_line(int argc, char** argv, generatorUsage usage, generatorOptions* options,
                                  generatorOwnOptionParser ownOption, void* ownContext) {
    const char* programName = argc > 0 ? argv[0] : "generator";
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (const valueOption* option = findCommonOption(word, usage)) {
            // The value must exist before argv[i] is read below, since argv[argc] is null and atof
            // must not be given that.
            if (i + 1 >= argc) return refuse(programName, usage, nullptr);
            // The next word is taken as the value whatever it looks like, which lets "-temperature
            // -5" work. Text that is no number reads as 0: the separation check refuses that for
            // -node_separation, while -time_step accepts it.
            ++i;
            if (option->number)
                options->*(option->number) = atof(argv[i]);
            else
                options->randomNumberSeed = atoi(argv[i]);
            continue;
        }
        // Without a parser of its own, as in genhoop, the result is 0 and the word goes straight
        // on to the file name case.
        const int used = ownOption ? ownOption(argc, argv, i, ownContext) : 0;
        if (used < 0) return refuse(programName, usage, nullptr);
        if (used > 0) {
            // The loop's ++i accounts for one word. An option and its value at index 3 give used =
            // 2, so i becomes 4 here and the loop resumes at 5.
            i += used - 1;
            continue;
        }
        // Words starting with a dash get here too, so a mistyped option becomes the file name if
        // none is set yet, and is refused otherwise.
        if (options->outputFileName) return refuse(programName, usage, nullptr);
        options->outputFileName = word;
    }
    // The position loops step by the separation up to the length: a separation that is not
    // positive never reaches it, and infinities or NaNs write nonsense or never end.
    if (!(options->nodeSeparation > 0) || !std::isfinite(options->nodeSeparation))
        return refuse(programName, usage,
                      "The node separation must be a positive, finite number of microns.\n");
    // Only the chain generators step up to the chain length. A zero or negative one passes, and
    // simply yields no chain positions.
    if (usage == generatorUsageChains && !std::isfinite(options->chainLength))
        return refuse(programName, usage, "The chain length must be a finite number of microns.\n");
    // An infinity or NaN would fill the structure file with NaNs.
    for (const valueOption& option : commonOptions)
        if (option.number && !generator_option_is_finite(option.word, options->*(option.number)))
            return refuse(programName, usage, nullptr);
    return true;
}

bool generator_option_is_finite(const char* option, double value) {
    if (std::isfinite(value)) return true;
    fprintf(stderr, "The value of %s must be a finite number, not %g.\n", option, value);
    return false;
}

// Catches std::bad_alloc only; other exceptions pass through. Local vectors in `generate` are
// released while the stack unwinds, before the message is printed.
int run_generator(int (*generate)(int argc, char** argv), int argc, char** argv) {
    try {
        return generate(argc, argv);
    } catch (const std::bad_alloc&) {
        fputs("Out of memory: the model does not fit\n", stderr);
        return -1;
    }
}

// The order matters: the unit conversions come first, the bead mass must precede the mass damping,
// and the spring constant must precede the collision spring constant. With the defaults, a
// separation of 0.01 microns becomes 1e-8 m.
generatorModel derive_generator_model(const generatorOptions* options) {
    generatorModel model;
    model.separation = micronsToMeters(options->nodeSeparation);
    model.dnaRadius = nanometersToMeters(options->dnaRadius);
    model.temperature = celsiusToKelvin(options->temperature);
    model.timeStep = nanosecondsToSeconds(options->timeStep);
    model.chainLength = micronsToMeters(options->chainLength);
    model.modulus = gigaPascalsToPascals(options->modulus);
    model.viscosity = centiPoiseToPascalSeconds(options->viscosity);
    model.beadMass = massOfDnaLength(model.separation);
    model.springConstant = axialSpringConstant(model.separation, model.modulus, model.dnaRadius);
    model.hingeConstant = hingeConstant(model.separation, model.modulus, model.dnaRadius);
    model.randomForce =
        randomForceMagnitude(model.separation, model.temperature, model.viscosity, model.timeStep);
    // Default: 1e-8 m x 0.8 = 8e-9 m. The mass damping below uses this radius, whereas the random
    // force above is given the full separation.
    model.effectiveDampingRadius = model.separation * options->dampingRadiusFactor;
    model.massDamping = massDamping(model.viscosity, model.effectiveDampingRadius, model.beadMass);
    // Half the separation is the radius at which neighbouring beads just touch; the default factor
    // 0.9 gives 4.5e-9 m.
    model.collisionRadius = (model.separation * 0.5) * options->collisionRadiusFactor;
    model.collisionSpringConstant = model.springConstant * options->collisionForceFactor;
    return model;
}

namespace {

// A model value the structure file carries, and the options it is derived from.
struct derivedValue {
    const char* name;  // as the file's header names it, or a plain name for the body's values
    double generatorModel::*value;
    const char* options;
};

// In the order they are derived, so that a value is named before those computed from it.
const derivedValue derivedValues[] = {
    {"bead mass", &generatorModel::beadMass, "-node_separation"},
    {"spring constant", &generatorModel::springConstant, "-node_separation, -modulus and -dna_radius"},
    {"hinge constant", &generatorModel::hingeConstant, "-node_separation, -modulus and -dna_radius"},
    {"random_force", &generatorModel::randomForce,
     "-node_separation, -temperature, -viscosity and -time_step"},
    {"effective_damping_radius", &generatorModel::effectiveDampingRadius,
     "-node_separation and -damping_radius_factor"},
    {"mass_damping", &generatorModel::massDamping, "-viscosity, -node_separation and -damping_radius_factor"},
    {"mass_radius", &generatorModel::collisionRadius, "-node_separation and -collision_radius_factor"},
    {"collision_spring_constant", &generatorModel::collisionSpringConstant,
     "-node_separation, -modulus, -dna_radius and -collision_force_factor"},
};

}  // namespace

// The message promises that no file was written, so call this before open_generator_output, as the
// generators do.
bool generator_value_is_finite(const char* name, const char* options, double value) {
    if (std::isfinite(value)) return true;
    fprintf(stderr, "The %s derived from %s is not finite (%g); no file was written.\n", name, options,
            value);
    return false;
}

// Stops at the first bad value, so the table's order decides which is named: an infinite spring
// constant is reported itself, not the collision spring constant multiplied from it.
bool generator_model_is_finite(const generatorModel* model) {
    for (const derivedValue& derived : derivedValues)
        if (!generator_value_is_finite(derived.name, derived.options, model->*(derived.value))) return false;
    return true;
}

// Counts by the same repeated addition as the position loops, because a plain division could
// differ by one after rounding. Bound 1 and step 0.25 give 4 positions, or 5 when inclusive. A
// negative bound gives 0, which is how genhoop's ring check catches a separation larger than the
// circumference.
size_t stepped_position_count(double bound, double step, bool inclusive) {
    // Within the limit, rounding keeps the k-th sum within a part in 2^21 of k x step: an estimate
    // beyond twice the limit means a count beyond it, and below that the capped stepping is exact.
    if (bound / step > 2.0 * structureMassLimit) return structureMassLimit + 1;
    size_t count = 0;
    // The cap lets the count reach structureMassLimit + 1 and no further, the value that
    // generator_mass_count_fits refuses.
    for (double t = 0; count <= structureMassLimit && (inclusive ? t <= bound : t < bound); t += step)
        ++count;
    return count;
}

// Callers pass the sum over all bodies, since parts that fit singly may not fit together. Call it
// before the output is opened, or the message would be untrue.
bool generator_mass_count_fits(size_t masses, const char* options) {
    if (masses <= structureMassLimit) return true;
    fprintf(stderr,
            "The model would need more than %zu masses, the most a structure file can number "
            "(set by %s); no file was written.\n",
            structureMassLimit, options);
    return false;
}

// An existing file loses its contents here, so checks that can refuse the model belong before this
// call. The caller hands the stream, standard output included, to close_generator_output.
FILE* open_generator_output(const generatorOptions* options) {
    if (!options->outputFileName) return stdout;
    FILE* out = fopen(options->outputFileName, "wb");
    if (!out) perror("Could not open output file");
    return out;
}

// Leaves the "structure {" block open: the body lines follow inside it and finish_structure_file
// writes the closing brace. Write results are not checked here, because the stream's error flag
// keeps a failure until the close.
void write_structure_header(FILE* out, const generatorOptions* options, const generatorModel* model) {
    fprintf(out, "meta temperature_Celsius %lg\n", options->temperature);
    fprintf(out, "meta viscosity_centiPoise %lg\n", options->viscosity);
    // Unlike the metadata around it, this is a derived value in metres, not an option in
    // command-line units.
    fprintf(out, "meta effective_damping_radius %lg\n", model->effectiveDampingRadius);
    fprintf(out, "meta dna_modulus_gigaPascal %lg\n", options->modulus);
    fprintf(out, "meta dna_radius_nanometers %lg\n", options->dnaRadius);
    fprintf(out, "meta damping_radius_factor %lg\n", options->dampingRadiusFactor);
    fprintf(out, "structure {\n");
    fprintf(out, "  random_force %lg\n", model->randomForce);
    fprintf(out, "  mass_damping %lg\n", model->massDamping);
    fprintf(out, "  mass_radius %lg\n", model->collisionRadius);
    fprintf(out, "  time_step %lg\n", model->timeStep);
    fprintf(out, "  collision_spring_constant %lg\n", model->collisionSpringConstant);
    fprintf(out, "  spring_damping_factor %lg\n", options->springDampingFactor);
    fprintf(out, "  random_number_seed %d\n", options->randomNumberSeed);
    fprintf(out, "  color %d\n", 1);
}

void write_spring_line(FILE* out, bool indented, unsigned first, unsigned second, double restLength,
                       double springConstant) {
    fprintf(out, "%sspring %u %u %lg %lg\n", indented ? "  " : "", first, second, restLength, springConstant);
}

void write_hinge_line(FILE* out, bool indented, unsigned first, unsigned second, unsigned third,
                      double hingeConstant) {
    fprintf(out, "%shinge %u %u %u %lg\n", indented ? "  " : "", first, second, third, hingeConstant);
}

bool close_generator_output(FILE* out) {
    // Keep the first failure's errno: fclose may overwrite it.
    int error = 0;
    // Flushing first brings out failures of text still in the buffer, while ferror catches those
    // of earlier unchecked writes. EIO stands in when errno is 0, so that perror never reports
    // success.
    if (fflush(out) != 0 || ferror(out)) error = errno ? errno : EIO;
    // fclose must stay on the left of the &&, so that the stream is closed even when an error is
    // already known.
    if (fclose(out) != 0 && !error) error = errno ? errno : EIO;
    if (!error) return true;
    errno = error;
    perror("Could not write output file");
    return false;
}

// The result of fputs needs no check of its own, as a failure sets the error flag that
// close_generator_output tests.
bool finish_structure_file(FILE* out) {
    fputs("}\n", out);
    return close_generator_output(out);
}

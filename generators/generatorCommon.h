// Command line, model values and structure-file header shared by genstrand, genhoop and genfuse.
//
// A generator runs in one pass, called through run_generator from main:
//   generatorOptions options;
//   if (!parse_generator_command_line(argc, argv, generatorUsageChains, &options, nullptr, nullptr))
//       return -1;                                   // usage text already printed
//   generatorModel model = derive_generator_model(&options);
//   if (!generator_model_is_finite(&model)) return -1;
//   size_t masses = stepped_position_count(...);     // every body's masses, before any is made
//   if (!generator_mass_count_fits(masses, "-chain_length and -node_separation")) return -1;
//   FILE* out = open_generator_output(&options);     // null after its message
//   if (!out) return -1;
//   write_structure_header(out, &options, &model);
//   ... body: mass lines, write_spring_line, write_hinge_line ...
//   return finish_structure_file(out) ? 0 : -1;      // "}\n", checked close
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

// The physical options in the units of the command line, with their defaults.
struct generatorOptions {
    double chainLength = 1;                // micrometres ("-chain_length"; genstrand, genhoop)
    double nodeSeparation = 0.01;          // micrometres, distance between neighbouring beads
    double temperature = 25;               // degrees Celsius
    double viscosity = 1;                  // centipoise
    double dampingRadiusFactor = 0.8;      // ratio: damping radius = separation x factor
    double timeStep = 2;                   // nanoseconds
    double modulus = 2;                    // Young's modulus of DNA, gigapascals
    double dnaRadius = 0.6;                // nanometres
    double collisionRadiusFactor = 0.9;    // ratio: collision radius = (separation / 2) x factor
    double collisionForceFactor = 0.25;    // ratio: collision spring constant = kS x factor
    double springDampingFactor = 0;        // ratio, written unchanged
    int randomNumberSeed = 42;             // written unchanged
    const char* outputFileName = nullptr;  // null: standard output
};

// Which usage text a generator prints, and whether it has "-chain_length".
enum generatorUsage {
    generatorUsageChains,   // genstrand, genhoop: 19 lines, "-chain_length" accepted
    generatorUsageSpindle,  // genfuse: 25 lines, no "-chain_length"
};

// A generator's own options, tried for every word that is no common option.
// argv[index] is the word; argv[index + 1] its value when index + 1 < argc.
// Returns the number of words used (1 for a flag, 2 for an option and its value), 0 when the
// word is none of the generator's options (it then names the output file), or -1 when it is
// one but its value is missing or refused (the usage text follows).
typedef int (*generatorOwnOptionParser)(int argc, char** argv, int index, void* context);

// Reads the command line into `options` (which holds the defaults on entry). Words are options
// in any order plus at most one output file name. Returns false after printing the usage text
// (with argv[0] as the program name) on standard error: value option as the last word, a second
// file name, an own option that returns -1, a node separation that is not a positive finite
// number (or, with generatorUsageChains, a chain length that is not finite), which would make
// the position loops write forever, or any other physical option that is not finite (after a
// message naming it).
bool parse_generator_command_line(int argc, char** argv, generatorUsage usage, generatorOptions* options,
                                  generatorOwnOptionParser ownOption, void* ownContext);

// True when `value` is finite; otherwise false after a message on standard error that names
// `option`, the command-line word.
bool generator_option_is_finite(const char* option, double value);

// A generator's main: runs `generate` and turns memory that runs out into a message and -1.
int run_generator(int (*generate)(int argc, char** argv), int argc, char** argv);

// Prints the generator's usage text on standard error, `programName` in its first line.
void print_generator_usage(const char* programName, generatorUsage usage);

// The SI values and the model derived from the options.
struct generatorModel {
    double chainLength;              // L, metres
    double separation;               // s, metres
    double temperature;              // T, kelvins
    double viscosity;                // eta, pascal-seconds
    double timeStep;                 // dt, seconds
    double modulus;                  // E, pascals
    double dnaRadius;                // r, metres
    double beadMass;                 // m, in units of the mass per base pair
    double springConstant;           // kS, newtons per metre
    double hingeConstant;            // kH, of a joint between two rods of length s
    double randomForce;              // F, newtons (bead radius taken as s)
    double massDamping;              // D, Stokes drag per unit mass
    double effectiveDampingRadius;   // s x damping radius factor, metres
    double collisionRadius;          // (s x 0.5) x collision radius factor, metres
    double collisionSpringConstant;  // kS x collision force factor, newtons per metre
};

generatorModel derive_generator_model(const generatorOptions* options);

// True when `value` is finite; otherwise false after a message on standard error that names it
// (`name`) and the command-line words it is derived from (`options`, a phrase such as
// "-modulus and -dna_radius").
bool generator_value_is_finite(const char* name, const char* options, double value);

// True when every model value the structure file carries is finite (finite options can still
// overflow, or give the square root of a negative number); otherwise false after
// generator_value_is_finite's message for the first that is not.
bool generator_model_is_finite(const generatorModel* model);

// The most masses a structure file may hold: the reader numbers them as int.
const size_t structureMassLimit = INT_MAX;

// How many of t = 0, step, 2 step, ... (repeated addition, as the position loops step) lie below
// `bound`, or at or below it when `inclusive`. A count beyond structureMassLimit comes back as
// structureMassLimit + 1, without stepping that far; within it the steps always advance.
size_t stepped_position_count(double bound, double step, bool inclusive);

// True when `masses` is at most structureMassLimit; otherwise false after a message on standard
// error naming `options`, the command-line words that set the count.
bool generator_mass_count_fits(size_t masses, const char* options);

// Creates or truncates the output file for binary writing, or returns standard output when no
// file was named. Returns null after "Could not open output file" through perror.
FILE* open_generator_output(const generatorOptions* options);

// The six metadata lines and the settings block, up to the "color 1" line.
void write_structure_header(FILE* out, const generatorOptions* options, const generatorModel* model);

// "spring first second restLength springConstant" and "hinge a b c hingeConstant", indented by
// two blanks or not (genfuse's chromatin lines are not).
void write_spring_line(FILE* out, bool indented, unsigned first, unsigned second, double restLength,
                       double springConstant);
void write_hinge_line(FILE* out, bool indented, unsigned first, unsigned second, unsigned third,
                      double hingeConstant);

// Closes the output, standard output too. Returns false after "Could not write output file"
// through perror when any write or the close failed (a full disk, say).
bool close_generator_output(FILE* out);

// Writes the closing line "}\n", then close_generator_output.
bool finish_structure_file(FILE* out);

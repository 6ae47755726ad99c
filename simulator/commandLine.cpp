/*
 * Turns the command line into a simulatorOptions and prints either the usage text on stderr or the
 * chosen settings on stdout. parse_command_line stores each value in the caller's struct as it
 * meets the flag, and tests for conflicting flags only after the last argument. print_banner reads
 * the same struct afterwards, and its choice of lines relies on those conflicts having been
 * refused. After a nonzero result the struct may be partly filled.
 */
#include "commandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Integer and floating values read like atoi and atof: no range or error check, no digits is 0.
int to_int(const char* text) {
    // Text after the digits is ignored, so 12x reads as 12.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}
double to_double(const char* text) {
    return std::strtod(text, nullptr);
}

// argc may be 0 or argv[0] null, and a null pointer must not reach the %s in print_usage.
const char* program_name(int argc, char* argv[]) {
    return argc > 0 && argv[0] ? argv[0] : "Zantrel";
}

}  // namespace

void print_usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [-GPU N] [-CPU] [-openCL_dir directory] [-profile pSteps] [-accelerate scheme] "
                 "[-profileRandom outfile doint pSteps] [-save outfile saveIterations totalSaves] [ [[-relax "
                 "TIMESTEP_ns COUNT] [infile]] | -continue]\n",
                 program);
    // Passed as plain text rather than as a format, so a percent sign added here needs no
    // doubling. Flags and defaults are spelled out by hand and have to be kept in step with the
    // parser.
    std::fputs(
        "       -GPU: Ask OpenCL to open GPU device N (default 0)\n"
        "       -CPU: Ask OpenCL to use the CPU instead of a GPU\n"
        "       -continue: Continue simulation from the last location specified in outfile (from -save or "
        "default) -- do not specify an input file.\n"
        "       -profile: Instead of simulating, profile the maximum displacements being made over pSteps "
        "time "
        "steps\n"
        "       -accelerate: Specify collision scheme (default 1)\n"
        "               scheme=-1 : no collision detection\n"
        "               scheme= 0 : brute force spherical collision detection\n"
        "               scheme= 1 : uniform volume subdivision spherical collision detection, GPUGems style\n"
        "               scheme= 2 : uniform volume subdivision spherical collision detection, NVidia example "
        "style\n"
        "       -profileRandom: save the random numbers generated in the first pSteps to outfile, if doint 0 "
        "-> "
        "try doing integers, if doint 1 -> do gaussians \n"
        "       -save: Save positions every saveIterations totalSaves times\n"
        "              (default temp.txt 100 100)\n"
        "       -relax: Rather than running the full sim, relax doing COUNT steps of TIMESTEP_ns and save "
        "that "
        "as the initial state in the output file\n"
        "       -openCL_dir: Open the specified directory to load the openCL kernels (default is ./)\n"
        "       infile: Configuration file (default Zantrel.cfg)\n",
        stderr);
}

int parse_command_line(int argc, char* argv[], simulatorOptions* options) {
    simulatorOptions& o = *options;
    const char* program = program_name(argc, argv);
    auto unusable = [&]() {
        print_usage(program);
        return -1;
    };

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Counts the arguments after this one: for a command line ending in -save out 10 it is 2,
        // and the flag is refused before anything past the last argument is read.
        int remaining = argc - 1 - i;
        if (!std::strcmp(arg, "-help")) {
            return unusable();
        } else if (!std::strcmp(arg, "-GPU")) {
            if (remaining < 1) return unusable();
            o.useGPU = true;
            o.deviceIndex = static_cast<uint32_t>(to_int(argv[++i]));
        } else if (!std::strcmp(arg, "-CPU")) {
            // deviceIndex stays as it was; of -GPU and -CPU, the one given last decides.
            o.useGPU = false;
        } else if (!std::strcmp(arg, "-continue")) {
            o.continueRun = true;
            // The conflict check after the loop looks at infileCount, so clearing the name here
            // does not hide a file named earlier.
            o.infile = "";
        } else if (!std::strcmp(arg, "-profile")) {
            if (remaining < 1) return unusable();
            o.profile = true;
            o.pSteps = to_int(argv[++i]);
        } else if (!std::strcmp(arg, "-accelerate")) {
            if (remaining < 1) return unusable();
            // The value is taken without a test for a leading dash, which is what lets -accelerate
            // -1 work.
            o.scheme = to_int(argv[++i]);
        } else if (!std::strcmp(arg, "-profileRandom")) {
            if (remaining < 3) return unusable();
            o.profileRandom = true;
            o.outfile = argv[i + 1];
            // Only the exact text 0 selects integers; other values leave the setting as it was.
            if (!std::strcmp(argv[i + 2], "0")) o.integerRandom = true;
            o.pSteps = to_int(argv[i + 3]);
            i += 3;
        } else if (!std::strcmp(arg, "-relax")) {
            if (remaining < 2) return unusable();
            o.relax = true;
            o.TIMESTEP_ns = to_double(argv[i + 1]);
            o.COUNT = to_int(argv[i + 2]);
            // Leaves i on COUNT, so the loop's own increment reaches the next argument, such as an
            // input file.
            i += 2;
        } else if (!std::strcmp(arg, "-save")) {
            if (remaining < 3) return unusable();
            o.outfile = argv[i + 1];
            o.saveIterations = to_int(argv[i + 2]);
            o.totalSaves = to_int(argv[i + 3]);
            i += 3;
        } else if (!std::strcmp(arg, "-openCL_dir")) {
            if (remaining < 1) return unusable();
            o.directory = argv[++i];
        } else if (arg[0] == '-') {
            return unusable();
        } else {
            if (o.infileCount > 0) return unusable();
            o.infile = arg;
            ++o.infileCount;
        }
    }

    // These pairs can be given in either order, so they can be judged only once every argument has
    // been read.
    if (o.continueRun && o.infileCount > 0) {
        std::fprintf(stderr, "Either -continue or specify input file, not both...\n");
        return unusable();
    }
    if (o.continueRun && o.relax) {
        std::fprintf(stderr, "Either -continue or -relax, not both...\n");
        return unusable();
    }
    if (o.profile && o.profileRandom) {
        std::fprintf(stderr, "Please profile simulation and randomness separately...\n");
        // Unlike the other refusals, this one has its own status and prints no usage text.
        return -22;
    }
    // The pair -continue and -profileRandom still gets 0 here; main refuses it after this returns.
    return 0;
}

void print_banner(int argc, char* argv[], const simulatorOptions& o) {
    std::printf("Zantrel version 01.02.00\n");
    std::printf("Command line:");
    for (int i = 0; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
    if (o.useGPU)
        std::printf("useGPU: True, device %u\n", o.deviceIndex);
    else
        std::printf("useGPU: False\n");
    std::printf("Using OpenCL directory: %s\n", o.directory.c_str());
    // The seed is written out in this text, not read from the options, so a changed seed needs a
    // change here too.
    std::printf("Using the number 42 as seed value for random number generation\n");
    if (o.profile) {
        std::printf("Profiling simulation details over %d steps\n", o.pSteps);
    } else if (o.profileRandom) {
        std::printf("Saving random numbers over %d to %s\n", o.pSteps, o.outfile.c_str());
    } else {
        if (o.continueRun)
            std::printf("Resuming from last state in %s\n", o.outfile.c_str());
        else
            std::printf("Reading configuration from file %s\n", o.infile.c_str());
        // Since -relax with -continue is refused by the parser, a relaxation line follows the line
        // naming the input file, not the resuming one.
        if (o.relax)
            std::printf("Relaxing for %d iterations of %g nanoseconds to file %s\n", o.COUNT, o.TIMESTEP_ns,
                        o.outfile.c_str());
        else
            std::printf("Saving every %d iterations %d times to file %s\n", o.saveIterations, o.totalSaves,
                        o.outfile.c_str());
    }
}

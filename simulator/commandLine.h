// The command line of Zantrel: option values, scanning, conflict checks, usage text and banner.
#pragma once

#include <cstdint>
#include <string>

// Option values, with the defaults that hold when no option changes them.
struct simulatorOptions {
    bool useGPU = true;                  // "-GPU" / "-CPU"
    uint32_t deviceIndex = 0;            // "-GPU N": read as an int, kept bit for bit
    bool continueRun = false;            // "-continue"
    bool profile = false;                // "-profile pSteps"
    int pSteps = 0;                      // shared by "-profile" and "-profileRandom"
    int scheme = 1;                      // "-accelerate": collision scheme -1, 0, 1 or 2
    bool profileRandom = false;          // "-profileRandom outfile doint pSteps"
    bool integerRandom = false;          // doint exactly "0": profile integers instead of gaussians
    bool relax = false;                  // "-relax TIMESTEP_ns COUNT"
    double TIMESTEP_ns = 0.0;            // relax time step (ns)
    int COUNT = 0;                       // relax step count
    std::string outfile = "temp.txt";    // shared by "-save" and "-profileRandom"
    int saveIterations = 100;            // steps between saved frames
    int totalSaves = 100;                // frames saved after the initial one
    std::string directory = "./";        // OpenCL directory with the kernel files
    std::string infile = "Zantrel.cfg";  // structure file; "-continue" empties it
    int infileCount = 0;                 // words that are not options
};

// Reads argv into *options. Returns 0 when the options are usable; otherwise the messages (and
// usage text) are already on standard error and the result is the exit status: -1 for an unusable
// command line, -22 for profiling simulation and randomness together.
int parse_command_line(int argc, char* argv[], simulatorOptions* options);

// The sixteen-line usage text on standard error.
void print_usage(const char* program);

// The opening lines of standard output: version, command line, device, OpenCL directory, seed
// announcement and mode.
void print_banner(int argc, char* argv[], const simulatorOptions& options);

// Zantrel: the simulator program. Reads the command line and the structure file, then runs the
// chosen mode on an OpenCL device.
#include <cstdio>
#include <new>

#include "commandLine.h"
#include "runModes.h"

int main(int argc, char* argv[]) {
    // Progress lines reach a log file or pipe as they are printed, and survive an interrupted run.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    simulatorOptions options;
    int status = parse_command_line(argc, argv, &options);
    if (status != 0) return status;
    // The random-number profile would overwrite the very trajectory being continued.
    if (options.continueRun && options.profileRandom) {
        std::fprintf(stderr, "Either -continue or -profileRandom, not both...\n");
        print_usage(argv[0]);
        return -1;
    }
    print_banner(argc, argv, options);
    // Memory that runs out anywhere else ends the run with a message, not a signal.
    try {
        return runSimulator(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Zantrel: Out of memory.\n");
        return 1;
    }
}

// Zantrel: the simulator program. Reads the command line and the structure file, then runs the
// chosen mode on an OpenCL device.
#include <cstdio>
#include <string>
#include <vector>

#include "commandLine.h"
#include "model.h"
#include "structureFile.h"

namespace {

// The model and settings read from the structure file.
struct simulationInput {
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce = 0.0;              // N
    double timeStep = 1.0;                 // s
    double collisionSpringConstant = 2.0;  // N/m
    double springDampingFactor = 0.0;
    int seed = 42;
    std::vector<std::string> meta;  // metadata lines, each with its line end
};

// Reads the structure file (the old output file when continuing), takes the collision scheme
// from its metadata when continuing, and echoes the settings. Returns 0 or the exit status.
int read_model(simulatorOptions& options, simulationInput& input) {
    const std::string& path = options.continueRun ? options.outfile : options.infile;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::string message = "Could not open configuration file '" + path + "' for reading";
        std::perror(message.c_str());
        return -3;
    }
    bool parsed = parse_structure_from_file(file, &input.masses, &input.springs, &input.hinges,
                                            &input.randomForce, &input.timeStep,
                                            &input.collisionSpringConstant, &input.springDampingFactor,
                                            &input.seed, &input.meta);
    std::fclose(file);
    if (!parsed) {
        std::fprintf(stderr, "Cannot parse %s\n", path.c_str());
        return -4;
    }

    if (options.continueRun) {
        if (input.meta.empty()) {
            std::fprintf(stderr, "Did not find collision scheme in metadata during -continue\n");
            return -10;
        }
        int scheme = 0;
        if (std::sscanf(input.meta.front().c_str(), "meta collision_scheme %d", &scheme) != 1) {
            std::fprintf(stderr, "Could not parse collision scheme from metadata during -continue\n");
            return -11;
        }
        options.scheme = scheme;
    }

    for (const std::string& line : input.meta) std::fputs(line.c_str(), stdout);
    std::printf("Using simulation time step of %g per iteration\n", input.timeStep);
    std::printf("Using collision spring constant of %g\n", input.collisionSpringConstant);
    std::printf("Using spring damping constant of %g\n", input.springDampingFactor);
    std::printf("Processing collisions using scheme %d\n", options.scheme);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    simulatorOptions options;
    int status = parse_command_line(argc, argv, &options);
    if (status != 0) return status;
    print_banner(argc, argv, options);

    simulationInput input;
    status = read_model(options, input);
    if (status != 0) return status;

    std::fflush(stdout);
    std::fprintf(stderr, "Zantrel: the simulation engine is not built yet; nothing was simulated.\n");
    return 1;
}

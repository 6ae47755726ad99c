// What the two validation programs share: their option scanning, the verbose flag, and opening
// the simulator object on the GPU with a fall-back to the CPU.
#pragma once

#include <functional>
#include <string>
#include <vector>

class zantroSim;
struct mass_node;

// Process-wide flag set by "-verbose".
extern bool validationVerbose;

// One command-line option. A flag option has no value; a value option takes the next argument,
// which `set` converts (atof or atoi, unchecked: text that is no number gives 0).
struct validationOption {
    const char* word;
    bool takesValue;
    std::function<void(const char* value)> set;
};
validationOption flagOption(const char* word, bool& target);
validationOption realOption(const char* word, double& target);
validationOption integerOption(const char* word, int& target);
validationOption textOption(const char* word, std::string& target);

// Scans argv[1..] against the table, each argument matching an option word exactly; the last value
// given counts. False for any other word or a value option without its value.
bool scanOptions(int argc, char** argv, const std::vector<validationOption>& options);

// Builds a simulator of the mass list `masses` with make(useGPU). When the GPU was asked for and
// that object is in error, says so, destroys it and builds one on the CPU. Returns null, after
// "Could not open simulator.", when the object in hand is still in error. First chooses the CPU
// device's worker threads from the list (chooseDeviceThreads), also when the GPU is asked for:
// PoCL fixes its count when the platform is first opened, and the fall-back opens no other.
zantroSim* openSimulator(const mass_node* masses, bool useGPU,
                         const std::function<zantroSim*(bool useGPU)>& make);

// Runs one test run and gives its result; memory that runs out ends it with "Out of memory." on
// standard error and the result 1, as a test that could not run.
int guardedTestRun(const std::function<int()>& test);

// The verdict of both tests: more than `threshold` measured values below the expectation and more
// than `threshold` not below it (a NaN counts as not below). Returns 0 when both hold, else 2,
// saying so when verbose.
int verdictOnBothSides(double expected, const std::vector<double>& measured, int threshold);

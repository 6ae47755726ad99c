/*
 * Reads the command line, opens the simulator and judges the measured values for both test
 * programs. Each main builds a table of options whose setters hold references to its variables,
 * and scanOptions fills them in. The test then opens its simulator through openSimulator, inside
 * guardedTestRun, and hands its measurements to verdictOnBothSides. The verbose flag is the state
 * they share and has to be set before a test starts to affect its output.
 */
#include "validationCommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "deviceThreads.h"
#include "zantroSim.h"

bool validationVerbose = false;

validationOption flagOption(const char* word, bool& target) {
    return {word, false, [&target](const char*) { target = true; }};
}
validationOption realOption(const char* word, double& target) {
    return {word, true, [&target](const char* value) { target = atof(value); }};
}
validationOption integerOption(const char* word, int& target) {
    return {word, true, [&target](const char* value) { target = atoi(value); }};
}
validationOption textOption(const char* word, std::string& target) {
    return {word, true, [&target](const char* value) { target = value; }};
}

bool scanOptions(int argc, char** argv, const std::vector<validationOption>& options) {
    for (int i = 1; i < argc; ++i) {
        const validationOption* match = nullptr;
        for (const auto& option : options)
            if (strcmp(argv[i], option.word) == 0) match = &option;
        if (!match) return false;
        if (!match->takesValue) {
            match->set(nullptr);
            continue;
        }
        if (i + 1 >= argc) return false;
        // The next argument is taken as it stands, even with a leading dash, so -seed -5 sets -5.
        match->set(argv[++i]);
    }
    return true;
}

zantroSim* openSimulator(const mass_node* masses, bool useGPU,
                         const std::function<zantroSim*(bool useGPU)>& make) {
    chooseDeviceThreads(masses);
    zantroSim* sim = make(useGPU);
    if (useGPU && !sim->ok()) {
        fprintf(stderr, "Could not open GPU simulator, trying to obtain a CPU-based one\n");
        delete sim;
        sim = make(false);
    }
    if (!sim->ok()) {
        fprintf(stderr, "Could not open simulator.\n");
        delete sim;
        return nullptr;
    }
    // The caller owns the simulator and has to delete it.
    return sim;
}

int guardedTestRun(const std::function<int()>& test) {
    try {
        return test();
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Out of memory.\n");
        return 1;
    }
}

int verdictOnBothSides(double expected, const std::vector<double>& measured, int threshold) {
    int below = 0, notBelow = 0;
    for (double value : measured) {
        if (expected > value)
            ++below;
        else
            ++notBelow;
    }
    // The comparison is strict: with a threshold of 10, 10 below and 90 not below gives 2, while
    // 11 and 89 gives 0.
    if (below > threshold && notBelow > threshold) return 0;
    if (validationVerbose) fprintf(stderr, "Not enough results on both sides of expected value\n");
    return 2;
}

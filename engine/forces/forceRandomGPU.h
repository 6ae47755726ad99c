// Thermal (Brownian) force: every evaluation draws, for every mass, three independent normal
// components of standard deviation randomForce (N). Each mass has its own Threefry-4x32 stream,
// fixed by the key (index, seed, 0xfade1337, 0xbeeff00d) and a counter that the kernels advance
// on the device, so a run is reproducible from its seed. Explicit: no Jacobian.
// An integer mode hands out the raw 32-bit generator words, for profiling the generator.
#pragma once

#include <cstdio>

#include "genericForce.h"

class forceRandomGPU : public genericForce {
  public:
    // openCLDirectory, context, queue, n, maxJacobianEntries: as for genericForce;
    // device: the context's device; randomForce: standard deviation of each component (N);
    // seed: the run's random seed (its two's-complement word enters every key).
    forceRandomGPU(const std::string& openCLDirectory, cl_context context, cl_command_queue queue, cl_ulong n,
                   cl_ulong maxJacobianEntries, cl_device_id device, float randomForce, int seed);

    void calculateForce() override;
    const char* name() const override;

    // Integer mode: four new generator words per mass into clRandomIntegers; both operations set
    // the mode up first when needed.
    void setupRandomIntegers();
    void generateRandomIntegers();
    // Writes the last words, one signed decimal per line (4 n lines, mass by mass), truncating
    // or appending; false when the file cannot be opened.
    bool saveRandomIntegers(const std::string& fileName, bool append);
    // The same words into an open stream; false on a short write.
    bool writeRandomIntegers(FILE* file);

  protected:
    float randomForce;  // N
    clServices::buffer clRandomKey;
    clServices::buffer clRandomCounter;
    clServices::launch forceKernel;
    // The integer mode's buffer and kernel, made by its first use.
    clServices::buffer clRandomIntegers;
    clServices::launch integerKernel;
};

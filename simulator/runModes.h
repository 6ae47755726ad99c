// The body of Zantrel after its command line: read the model, build the simulator object and run
// one mode (profile, random-number profile, continue, relax or a new run), writing the output
// file's header and frames.
#pragma once

#include "commandLine.h"

// Runs the mode the options select and returns the process's exit status:
// 0 done; -3 structure file unreadable; -4 structure file invalid; -10, -11 no collision scheme
// in a continued file; -5, -6 old output file unreadable; -1 simulator or output file unusable
// (another run's output included); 1 a step, a frame or the random-number profile failed, or the
// run diverged. A run that fails before its first frame leaves an existing output as it was.
int runSimulator(const simulatorOptions& options);

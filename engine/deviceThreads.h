// The worker-thread count of PoCL's CPU device, chosen from the model's size when the user has not
// chosen it. PoCL starts one worker per core and wakes every worker for each command; a step is a
// few dozen short kernels, so a small model steps fastest on one thread.
#pragma once

#include <cstddef>

struct mass_node;

// Worker threads for a model of `masses` masses on `cores` usable cores: at least 1, never more
// than `cores` (0 cores count as 1).
unsigned deviceThreadsFor(size_t masses, unsigned cores);

// The cores this process may run on (its CPU affinity), at least 1.
unsigned usableCores();

// When POCL_MAX_PTHREAD_COUNT is unset, sets it in this process's environment to
// deviceThreadsFor(the length of the mass list, usableCores()) and returns that count. When it is
// set, to anything, leaves it exactly as it is and returns 0. PoCL reads the variable once, when
// the platform is first opened: call this before the first OpenCL call.
unsigned chooseDeviceThreads(const mass_node* masses);

// For a run on the CPU device: chooses as above and, when the count was chosen here, says so on
// standard output ("CPU device: N worker threads (set POCL_MAX_PTHREAD_COUNT to choose)").
void chooseAndAnnounceDeviceThreads(const mass_node* masses);

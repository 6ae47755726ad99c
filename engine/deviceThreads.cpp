#include "deviceThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

namespace {

const char* const kThreadVariable = "POCL_MAX_PTHREAD_COUNT";

}  // namespace

unsigned deviceThreadsFor(size_t masses, unsigned cores) {
    // Each command costs more the more workers it wakes, and a step's work per worker falls with
    // them, so the fastest count grows as the square root of the model. Measured on straight chains
    // (AMD EPYC, 15 cores, PoCL 3.1; bench_step and whole Zantrel runs, schemes -1 and 1, 1 to 15
    // threads): fastest on 1 thread up to 5,000 beads, 2 at 10,000, 3 at 30,000, 4 to 8 at 100,000.
    const double wanted = std::round(std::sqrt(static_cast<double>(masses) / 2500.0));
    return static_cast<unsigned>(std::clamp(wanted, 1.0, static_cast<double>(std::max(1u, cores))));
}

unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
    // More CPUs than a cpu_set_t holds, or no affinity call: the online count.
    return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

unsigned chooseDeviceThreads(const mass_node* masses) {
    if (std::getenv(kThreadVariable) != nullptr) return 0;
    size_t count = 0;
    for (const mass_node* m = masses; m != nullptr; m = m->next)
        ++count;
    const unsigned threads = deviceThreadsFor(count, usableCores());
    setenv(kThreadVariable, std::to_string(threads).c_str(), 1);
    return threads;
}

void chooseAndAnnounceDeviceThreads(const mass_node* masses) {
    const unsigned threads = chooseDeviceThreads(masses);
    if (threads == 0) return;
    std::printf("CPU device: %u worker thread%s (set %s to choose)\n", threads, threads == 1 ? "" : "s",
                kThreadVariable);
}

#include "deviceThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

namespace {

const char* const kThreadVariable = "POCL_MAX_PTHREAD_COUNT";

}  // namespace

unsigned deviceThreadsFor(size_t masses, unsigned cores) {
    // One thread per 12,500 masses. Measured with bench_step on straight chains (AMD EPYC, 15 cores,
    // PoCL 3.1, schemes -1 and 1, 1 to 15 threads): up to 10,000 beads 1 thread steps fastest or
    // within 5% of it, since each command wakes every worker; at 100,000 beads 4 to 8 threads are
    // fastest and 1 is 1.6 to 2.5 times slower.
    const size_t wanted = std::max<size_t>(1, masses / 12500);
    return static_cast<unsigned>(std::min<size_t>(wanted, std::max(1u, cores)));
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

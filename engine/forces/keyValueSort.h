// Stable device sort of (32-bit key, 32-bit value) pairs in ascending key order, in place.
//
// Built once on the simulator's own device, context and in-order queue and handed one buffer of
// pairs (bytes 0-3 key, 4-7 value, 8 bytes per pair); every sort() enqueues the ordering of that
// buffer on the queue, and work enqueued after it sees the sorted pairs. The CPU variant enqueues
// one kernel and returns; the sort itself finishes no queue. Pairs with equal keys keep their
// order, so the result is the same from run to run.
// Two variants, chosen by device type, each building only its own device objects: the CPU variant
// is one work item's radix sort of the pairs (kernel file "keyValueSort.cl"), the GPU variant
// Boost.Compute's stable radix sort, run on the pairs split into a key and a value buffer and
// merged back afterwards.
//
// Every OpenCL failure, including those Boost.Compute reports by throwing, ends the process with
// "ERROR: <description> in <name> (<status text>)" and status 1; the caller checks nothing.
#pragma once

#include <CL/cl.h>

#include <memory>
#include <string>

#include "clServices.h"

class keyValueSort : public clServices::bound<keyValueSort> {
  public:
    enum class variant { cpu, gpu };

    // The variant for a device: cpu for a CPU device, gpu for every other type.
    static variant variantFor(cl_device_id device);

    // openCLDirectory: where "keyValueSort.cl" is found; device, context, queue: borrowed, the
    // queue in order; which: the algorithm; capacity: the most pairs a buffer handed over may hold.
    keyValueSort(const std::string& openCLDirectory, cl_device_id device, cl_context context,
                 cl_command_queue queue, variant which, cl_uint capacity);
    ~keyValueSort();
    keyValueSort(const keyValueSort&) = delete;
    keyValueSort& operator=(const keyValueSort&) = delete;

    // The buffer every later sort orders: count pairs (count <= capacity), borrowed.
    void setPairs(cl_mem pairs, cl_uint count);

    // Enqueues the sort of the pairs by key, ascending and stable; the in-order queue runs later
    // work on the sorted pairs.
    void sort();

    const char* name() const;

  private:
    struct boostState;

    variant algorithm;
    cl_device_id device;
    // The GPU variant's: split, Boost.Compute's sort of keys and values, merge.
    clServices::launch splitKernel;
    clServices::launch mergeKernel;
    clServices::buffer keys;    // capacity keys
    clServices::buffer values;  // capacity values
    // The CPU variant's: one work item's sort.
    clServices::launch radixKernel;
    clServices::buffer scratch;  // capacity pairs for its passes
    cl_uint capacity;
    cl_uint count = 0;
    std::unique_ptr<boostState> library;  // the GPU variant's
};

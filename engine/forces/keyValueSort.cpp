/*
 * Sorts pairs of 32-bit key and value by key, in place in a device buffer. On the CPU variant one
 * kernel does the whole sort with a scratch buffer; on the GPU variant a kernel splits the pairs
 * into separate key and value buffers, Boost.Compute sorts those, and another kernel merges them
 * back. setPairs must bind a buffer and a count before sort, which can then be repeated for new
 * contents of the same buffer.
 */
#include "keyValueSort.h"

#include <boost/compute/algorithm/detail/radix_sort.hpp>
#include <boost/compute/command_queue.hpp>
#include <boost/compute/exception/opencl_error.hpp>
#include <boost/compute/functional/operator.hpp>
#include <boost/compute/iterator/buffer_iterator.hpp>
#include <boost/compute/utility/program_cache.hpp>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace compute = boost::compute;

namespace {
// A thrown error always ends the process, even if it carries no status.
cl_int failureStatus(cl_int code) {
    return code != CL_SUCCESS ? code : CL_INVALID_VALUE;
}
}  // namespace

// Boost.Compute's views of the borrowed queue and of the key and value buffers.
struct keyValueSort::boostState {
    compute::command_queue queue;
    compute::buffer keys;
    compute::buffer values;
};

keyValueSort::variant keyValueSort::variantFor(cl_device_id device) {
    cl_device_type type = 0;
    clServices::checkError(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr),
                           "clGetDeviceInfo (CL_DEVICE_TYPE)", "Key Value Sort");
    // The device type is a bit field, so the CPU bit is masked out rather than compared. Devices
    // without that bit, accelerators included, take the GPU variant.
    return (type & CL_DEVICE_TYPE_CPU) ? variant::cpu : variant::gpu;
}

keyValueSort::keyValueSort(const std::string& openCLDirectory, cl_device_id device, cl_context context,
                           cl_command_queue queue, variant which, cl_uint capacity)
    : bound(openCLDirectory, context, queue), algorithm(which), device(device), capacity(capacity) {
    // Zero-sized buffers are invalid in OpenCL; one spare entry keeps an empty model legal.
    const size_t entries = size_t(capacity) + 1;
    loadProgram(device, "keyValueSort.cl");
    if (algorithm == variant::cpu) {
        scratch = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_uint2) * entries, "clCreateBuffer (scratch)");
        radixKernel.kernel = createKernel("radixSortPairs", "clCreateKernel (radixSortPairs)");
        // A single work-item runs the whole sort, so the global size stays 1 whatever the pair
        // count.
        radixKernel.globalSize = 1;
        return;
    }
    keys = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_uint) * entries, "clCreateBuffer (keys)");
    values = createBuffer(CL_MEM_READ_WRITE, sizeof(cl_uint) * entries, "clCreateBuffer (values)");
    splitKernel.kernel = createKernel("splitPairs", "clCreateKernel (splitPairs)");
    mergeKernel.kernel = createKernel("mergePairs", "clCreateKernel (mergePairs)");
    try {
        // Passing true makes Boost.Compute retain each handle, which balances the release its
        // wrappers do on destruction; with false they would give up references owned elsewhere.
        library.reset(new boostState{compute::command_queue(queue, true), compute::buffer(keys, true),
                                     compute::buffer(values, true)});
    } catch (const compute::opencl_error& e) {
        checkError(failureStatus(e.error_code()), "Boost.Compute set-up");
    }
}

keyValueSort::~keyValueSort() {
    if (library) {
        // Boost.Compute caches its sort programs per context; they would keep the context alive.
        try {
            // The cache belongs to the context, not to this sorter, so another user of
            // Boost.Compute on the same context has to build its programs again afterwards.
            compute::program_cache::get_global_cache(library->queue.get_context())->clear();
        } catch (const compute::opencl_error&) {
            // Only a broken queue fails here; a destructor has nothing better to do then.
        }
    }
}

const char* keyValueSort::name() const {
    return algorithm == variant::cpu ? "Key Value Sort (CPU)" : "Key Value Sort (GPU)";
}

void keyValueSort::setPairs(cl_mem pairs, cl_uint pairCount) {
    // The work buffers are sized from capacity, so a larger count would run past their ends. A
    // count equal to capacity is accepted.
    if (pairCount > capacity) {
        std::fprintf(stderr, "ERROR: %u pairs handed to %s, built for %u\n", pairCount, name(), capacity);
        std::exit(1);
    }
    count = pairCount;
    cl_ulong n = count;
    if (algorithm == variant::cpu) {
        setKernelArgs(radixKernel.kernel, "clSetKernelArg (radixSortPairs)", pairs, scratch, n);
        return;
    }
    // The pairs buffer is bound as an argument here, so it must outlive the sorts that follow, and
    // a change of buffer or count needs another call.
    setKernelArgs(splitKernel.kernel, "clSetKernelArg (splitPairs)", pairs, keys, values, n);
    setKernelArgs(mergeKernel.kernel, "clSetKernelArg (mergePairs)", keys, values, pairs, n);
    // The rounded global size can exceed n, which is why the kernels also receive n itself.
    splitKernel.globalSize = roundUpGlobalSize(device, splitKernel.kernel, n);
    mergeKernel.globalSize = roundUpGlobalSize(device, mergeKernel.kernel, n);
}

void keyValueSort::sort() {
    // Fewer than two pairs are already in order, and an empty launch is avoided.
    if (count < 2) return;
    if (algorithm == variant::cpu) {
        enqueue(radixKernel, "clEnqueueNDRangeKernel (radixSortPairs)");
        return;
    }
    enqueue(splitKernel, "clEnqueueNDRangeKernel (splitPairs)");
    try {
        // The range is half open and ends at count, so entries beyond the bound pairs, such as the
        // spare one, take no part.
        compute::buffer_iterator<cl_uint> first(library->keys, 0), last(library->keys, count);
        compute::buffer_iterator<cl_uint> valuesFirst(library->values, 0);
        // This function sits in Boost.Compute's detail namespace, which is not public interface,
        // so check it when changing the Boost version.
        compute::detail::radix_sort_by_key(first, last, valuesFirst, library->queue);
    } catch (const compute::opencl_error& e) {
        checkError(failureStatus(e.error_code()), "sort by key");
    } catch (const std::bad_alloc&) {
        // A failed host allocation is not an opencl_error, so it is mapped to the matching OpenCL
        // status and reported the same way.
        checkError(CL_OUT_OF_HOST_MEMORY, "sort by key");
    }
    // Until this kernel has run, the caller's buffer still holds the unsorted pairs; only the
    // split copies are in order.
    enqueue(mergeKernel, "clEnqueueNDRangeKernel (mergePairs)");
}

/*
 * Opens an OpenCL device with its context and queue, builds kernel programs from source files, and
 * wraps buffer transfers, kernel creation and launches. openDevice comes first, because the other
 * helpers work on the handles it yields. Failures take three routes: openDevice, and loadProgram
 * when its file cannot be opened, print a message and return false; the enqueue functions hand
 * their status back; the remaining OpenCL helpers pass theirs to checkError, which ends the
 * process. Two small functions at the end examine host copies of vectors and make no OpenCL calls.
 */
#include "clServices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "errorName.h"

namespace clServices {

void checkError(cl_int status, const char* description, const char* ownerName) {
    if (status == CL_SUCCESS) return;
    std::fprintf(stderr, "ERROR: %s in %s (%s)\n", description, ownerName, errorName(status));
    std::fflush(stderr);
    // std::exit does not unwind the stack, so owners held in the callers' local variables do not
    // run their destructors.
    std::exit(1);
}

cl_ulong workGroupMultiple(cl_device_id device, cl_kernel kernel, const char* ownerName) {
    static_assert(sizeof(size_t) == sizeof(cl_ulong), "the work-group query returns 8 bytes");
    size_t m = 0;
    cl_int status = clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                             sizeof(m), &m, nullptr);
    checkError(status, "clGetKernelWorkGroupInfo", ownerName);
    return m;
}

cl_ulong roundUp(cl_ulong n, cl_ulong m) {
    // The remainder below would otherwise divide by zero.
    if (m == 0) m = 1;
    // For m = 4, n = 10 gives 10 + 4 - 2 = 12, and n = 8 gives 8 + 4 - 0 = 12, not 8. A launch of
    // this size therefore has work items whose global id is n or more.
    return n + m - (n % m);
}

cl_ulong roundUpGlobalSize(cl_device_id device, cl_kernel kernel, cl_ulong n, const char* ownerName) {
    return roundUp(n, workGroupMultiple(device, kernel, ownerName));
}

bool loadProgram(cl_context context, cl_device_id device, const std::string& directory,
                 const std::string& fileName, const char* ownerName, program& built) {
    const std::string path = directory + "/" + fileName;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ERROR: Could not open %s for kernel functions.\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // This named copy keeps the characters alive for the pointer taken below; c_str() on the
    // temporary from text.str() would dangle.
    const std::string source = text.str();

    const char* sources[] = {source.c_str()};
    const size_t lengths[] = {source.size()};
    cl_int status = CL_SUCCESS;
    built.reset(clCreateProgramWithSource(context, 1, sources, lengths, &status));
    checkError(status, "clCreateProgramWithSource", ownerName);

    // Lets the kernel sources include files from their own directory.
    const std::string options = "-I " + directory;
    status = clBuildProgram(built, 1, &device, options.c_str(), nullptr, nullptr);
    // The log has to be printed here, because checkError below does not return on a failed build.
    if (status != CL_SUCCESS) {
        size_t size = 0;
        clGetProgramBuildInfo(built, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        // The extra zero byte keeps the text terminated, even when the size query leaves size at
        // 0.
        std::vector<char> log(size + 1, '\0');
        clGetProgramBuildInfo(built, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        log[size] = '\0';
        std::fprintf(stderr, "--- Build log ---\n %s\n", log.data());
    }
    checkError(status, "clBuildProgram", ownerName);
    return true;
}

buffer createBuffer(cl_context context, cl_mem_flags flags, size_t bytes, const char* description,
                    const char* ownerName) {
    cl_int status = CL_SUCCESS;
    // No host pointer is passed, so the contents are undefined until something writes them.
    buffer created(clCreateBuffer(context, flags, bytes, nullptr, &status));
    checkError(status, description, ownerName);
    return created;
}

void writeBuffer(cl_command_queue queue, cl_mem buffer, size_t bytes, const void* data,
                 const char* description, const char* ownerName) {
    // The blocking write lets the caller reuse or free data as soon as this returns.
    checkError(clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr), description,
               ownerName);
}

void readBuffer(cl_command_queue queue, cl_mem buffer, size_t bytes, void* data, const char* description,
                const char* ownerName) {
    // On an in-order queue the blocking read also waits for the launches enqueued before it, so
    // data holds their results on return.
    checkError(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr), description,
               ownerName);
}

kernel createKernel(cl_program program, const char* kernelName, const char* description,
                    const char* ownerName) {
    cl_int status = CL_SUCCESS;
    kernel created(clCreateKernel(program, kernelName, &status));
    checkError(status, description, ownerName);
    return created;
}

cl_int enqueueKernel(cl_command_queue queue, cl_kernel kernel, size_t globalSize) {
    // The null local size leaves the work-group size to the OpenCL implementation. The returned
    // status covers only the enqueueing, since the kernel may still be running.
    return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &globalSize, nullptr, 0, nullptr, nullptr);
}

cl_int launch::enqueue(cl_command_queue queue) const {
    return enqueueKernel(queue, kernel, globalSize);
}

// The fields of opened are filled as each step succeeds, so after false it can hold a platform, an
// id or even a context without a queue. Callers must go by the return value.
bool openDevice(bool useGPU, cl_uint deviceIndex, device& opened) {
    // A failed count query leaves the count untouched on some loaders: start from zero.
    cl_uint platformCount = 0;
    clGetPlatformIDs(0, nullptr, &platformCount);
    if (platformCount == 0) {
        std::fprintf(stderr, "Did not detect any OpenCL platforms.\n");
        return false;
    }
    std::vector<cl_platform_id> platforms(platformCount);
    clGetPlatformIDs(platformCount, platforms.data(), nullptr);
    opened.platform = platforms[0];

    const cl_device_type type =
        useGPU ? (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR) : CL_DEVICE_TYPE_CPU;
    cl_uint deviceCount = 0;
    clGetDeviceIDs(opened.platform, type, 0, nullptr, &deviceCount);
    if (deviceCount == 0) {
        std::fprintf(stderr, "Did not detect any devices.\n");
        return false;
    }
    std::vector<cl_device_id> devices(deviceCount);
    clGetDeviceIDs(opened.platform, type, deviceCount, devices.data(), nullptr);
    // With two devices, indices 0 and 1 pass and 2 is refused.
    if (deviceIndex >= deviceCount) {
        std::fprintf(stderr, "zantroSim::initializeOpenCL(): Requested nonexistent device\n");
        return false;
    }
    opened.id = devices[deviceIndex];

    cl_int status = CL_SUCCESS;
    // Held in a local owner until the status is checked, so a failed call leaves opened.context as
    // it was.
    context made(clCreateContext(nullptr, 1, &opened.id, nullptr, nullptr, &status));
    if (status != CL_SUCCESS) {
        std::fprintf(stderr, "ERROR: clCreateContext (%d)\n", status);
        return false;
    }
    opened.context = std::move(made);
    // Properties of 0 make the queue in-order. The enqueue calls here pass no event lists, so this
    // order alone makes each launch see the results of earlier ones.
    queue ordered(clCreateCommandQueue(opened.context, opened.id, 0, &status));
    if (status != CL_SUCCESS) {
        std::fprintf(stderr, "ERROR: clCreateCommandQueue (%d)\n", status);
        return false;
    }
    opened.queue = std::move(ordered);
    return true;
}

float largestLength(const std::vector<cl_float4>& vectors) {
    float m = 0.0f;
    for (const cl_float4& v : vectors) {
        const float q = v.s[0] * v.s[0] + v.s[1] * v.s[1] + v.s[2] * v.s[2];
        // Squares are compared so that only one root is taken at the end: (3, 4, 0) gives 25 here
        // and 5 on return. A comparison with NaN is false, so vectors that are all NaN yield 0;
        // hasNaN is the way to detect them.
        if (q > m) m = q;
    }
    return std::sqrt(m);
}

bool hasNaN(const cl_float4& v) {
    return std::isnan(v.s[0]) || std::isnan(v.s[1]) || std::isnan(v.s[2]);
}

}  // namespace clServices

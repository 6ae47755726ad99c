// OpenCL services shared by the solver base, the force base and the key/value sort. Each binds
// them to its own display name and OpenCL objects by deriving from clServices::bound, so the
// messages are the same for all.
#pragma once

#include <CL/cl.h>

#include <string>
#include <utility>
#include <vector>

namespace clServices {

// Move-only owner of one OpenCL object: releases it when destroyed or given another. It converts
// to the raw handle, so it is passed to OpenCL calls as it is.
template <typename Handle, cl_int(CL_API_CALL* release)(Handle)>
class owned {
  public:
    owned() = default;
    explicit owned(Handle handle) : handle(handle) {}
    owned(owned&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    owned& operator=(owned&& other) noexcept {
        reset(std::exchange(other.handle, nullptr));
        return *this;
    }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() { reset(); }

    void reset(Handle replacement = nullptr) {
        if (handle) release(handle);
        handle = replacement;
    }
    Handle get() const { return handle; }
    operator Handle() const& { return handle; }
    // A temporary owner would release the handle it gave out.
    operator Handle() const&& = delete;

  private:
    Handle handle = nullptr;
};

using buffer = owned<cl_mem, clReleaseMemObject>;
using kernel = owned<cl_kernel, clReleaseKernel>;
using program = owned<cl_program, clReleaseProgram>;
using context = owned<cl_context, clReleaseContext>;
using queue = owned<cl_command_queue, clReleaseCommandQueue>;

// A kernel and the global size of its one-dimensional launches (no offset, no local size).
struct launch {
    clServices::kernel kernel;
    size_t globalSize = 0;

    cl_int enqueue(cl_command_queue queue) const;
};

// Platform 0, one of its devices, a context and an in-order queue on it.
struct device {
    cl_platform_id platform = nullptr;
    cl_device_id id = nullptr;
    clServices::context context;
    clServices::queue queue;
};

// Opens device deviceIndex of the GPU and accelerator devices (useGPU) or of the CPU devices of
// platform 0. False, after one line on standard error saying what was missing or which call failed
// with which status, when there is no such device or the context or queue cannot be made.
bool openDevice(bool useGPU, cl_uint deviceIndex, device& opened);

// Returns when status is 0; otherwise writes "ERROR: <description> in <ownerName> (<status text>)"
// to standard error and ends the process with status 1.
void checkError(cl_int status, const char* description, const char* ownerName);

// The kernel's preferred work-group size multiple on the device (checked as
// "clGetKernelWorkGroupInfo").
cl_ulong workGroupMultiple(cl_device_id device, cl_kernel kernel, const char* ownerName);

// The smallest multiple of m strictly greater than n; a multiple of 0 counts as 1.
cl_ulong roundUp(cl_ulong n, cl_ulong m);

// Global size of a one-dimensional launch over n items: roundUp(n, preferred multiple).
cl_ulong roundUpGlobalSize(cl_device_id device, cl_kernel kernel, cl_ulong n, const char* ownerName);

// Reads directory + "/" + fileName and builds it for the device with "-I " + directory.
// Returns false, after a message, when the file cannot be opened (nothing is created); a failed
// build prints the build log and ends the process. On success built holds the program.
bool loadProgram(cl_context context, cl_device_id device, const std::string& directory,
                 const std::string& fileName, const char* ownerName, program& built);

// Buffer creation and blocking transfers on the owner's queue, each checked under the description.
buffer createBuffer(cl_context context, cl_mem_flags flags, size_t bytes, const char* description,
                    const char* ownerName);
void writeBuffer(cl_command_queue queue, cl_mem buffer, size_t bytes, const void* data,
                 const char* description, const char* ownerName);
void readBuffer(cl_command_queue queue, cl_mem buffer, size_t bytes, void* data, const char* description,
                const char* ownerName);

// A kernel of the program, checked under the description.
kernel createKernel(cl_program program, const char* kernelName, const char* description,
                    const char* ownerName);

// One kernel argument: the kernel sees sizeof(the argument's type); an owner passes its handle.
template <typename T>
cl_int setKernelArg(cl_kernel kernel, cl_uint index, const T& value) {
    return clSetKernelArg(kernel, index, sizeof(T), &value);
}
template <typename Handle, cl_int(CL_API_CALL* release)(Handle)>
cl_int setKernelArg(cl_kernel kernel, cl_uint index, const owned<Handle, release>& value) {
    const Handle handle = value.get();
    return clSetKernelArg(kernel, index, sizeof(Handle), &handle);
}

// Binds args in order to arguments 0, 1, ...; the statuses are OR-ed and checked once.
// Pass counts as cl_ulong, physical scalars as cl_float and buffers as cl_mem or owners.
template <typename... Args>
void setKernelArgs(cl_kernel kernel, const char* description, const char* ownerName, const Args&... args) {
    cl_int status = CL_SUCCESS;
    cl_uint index = 0;
    ((status |= setKernelArg(kernel, index++, args)), ...);
    checkError(status, description, ownerName);
}

// Enqueues a one-dimensional launch with no offset and no local size; returns its status.
cl_int enqueueKernel(cl_command_queue queue, cl_kernel kernel, size_t globalSize);

// Host copies of device vectors (x, y, z, w; w unused).
// The largest length of the vectors; NaN lengths are skipped.
float largestLength(const std::vector<cl_float4>& vectors);
// True when x, y or z is NaN.
bool hasNaN(const cl_float4& v);

// The services above bound to an owner's OpenCL objects and display name. An owner derives from
// bound<itself>: a failure names owner.name(), which for the solver and force bases is the base's
// while the base's constructor runs. The program is released after the owner's kernels.
template <typename Owner>
class bound {
  public:
    void checkError(cl_int status, const char* description) const {
        clServices::checkError(status, description, ownerName());
    }
    cl_ulong workGroupMultiple(cl_device_id device, cl_kernel kernel) const {
        return clServices::workGroupMultiple(device, kernel, ownerName());
    }
    cl_ulong roundUpGlobalSize(cl_device_id device, cl_kernel kernel, cl_ulong n) const {
        return clServices::roundUpGlobalSize(device, kernel, n, ownerName());
    }
    // Builds openCLDirectory + "/" + fileName into program.
    bool loadProgram(cl_device_id device, const std::string& fileName) {
        return clServices::loadProgram(context, device, openCLDirectory, fileName, ownerName(), program);
    }

  protected:
    // openCLDirectory: directory of the kernel files; context, queue: borrowed.
    bound(const std::string& openCLDirectory, cl_context context, cl_command_queue queue)
        : context(context), queue(queue), openCLDirectory(openCLDirectory) {}
    ~bound() = default;
    bound(const bound&) = delete;
    bound& operator=(const bound&) = delete;

    // Machinery for the owner and its subclasses; every failure ends the process with the
    // description.
    buffer createBuffer(cl_mem_flags flags, size_t bytes, const char* description) const {
        return clServices::createBuffer(context, flags, bytes, description, ownerName());
    }
    void writeBuffer(cl_mem buffer, size_t bytes, const void* data, const char* description) const {
        clServices::writeBuffer(queue, buffer, bytes, data, description, ownerName());
    }
    void readBuffer(cl_mem buffer, size_t bytes, void* data, const char* description) const {
        clServices::readBuffer(queue, buffer, bytes, data, description, ownerName());
    }
    // A buffer created (checked under created) and filled from data (checked under written).
    buffer uploadBuffer(cl_mem_flags flags, size_t bytes, const void* data, const char* created,
                        const char* written) const {
        buffer uploaded = createBuffer(flags, bytes, created);
        writeBuffer(uploaded, bytes, data, written);
        return uploaded;
    }
    // Whole host copies of float4 vectors.
    void writeVectors(cl_mem buffer, const std::vector<cl_float4>& host, const char* description) const {
        writeBuffer(buffer, sizeof(cl_float4) * host.size(), host.data(), description);
    }
    void readVectors(cl_mem buffer, std::vector<cl_float4>& host, const char* description) const {
        readBuffer(buffer, sizeof(cl_float4) * host.size(), host.data(), description);
    }
    // Flushes and finishes the queue, each checked under its description.
    void flushAndFinish(const char* flushed, const char* finished) const {
        checkError(clFlush(queue), flushed);
        checkError(clFinish(queue), finished);
    }
    kernel createKernel(const char* kernelName, const char* description) const {
        return clServices::createKernel(program, kernelName, description, ownerName());
    }
    // A kernel, checked under created, with the global size for count items on the device.
    launch createLaunch(cl_device_id device, const char* kernelName, const char* created,
                        cl_ulong count) const {
        launch made{createKernel(kernelName, created)};
        made.globalSize = roundUpGlobalSize(device, made.kernel, count);
        return made;
    }
    // Enqueues the launch, checked under the description.
    void enqueue(const launch& work, const char* description) const {
        checkError(work.enqueue(queue), description);
    }
    template <typename... Args>
    void setKernelArgs(cl_kernel kernel, const char* description, const Args&... args) const {
        clServices::setKernelArgs(kernel, description, ownerName(), args...);
    }

    cl_context context;
    cl_command_queue queue;
    clServices::program program;
    std::string openCLDirectory;

  private:
    const char* ownerName() const { return static_cast<const Owner*>(this)->name(); }
};

}  // namespace clServices

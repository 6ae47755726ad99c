// Test fixture: platform 0's CPU device, one context and one in-order queue, as the simulator
// object opens them; plus blocking buffer helpers for reading results back.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct clTestContext {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    bool ok = false;
    std::string problem;  // what failed when ok is false

    // The OpenCL directory of the tests: they run in the bin directory, next to the kernel files.
    static std::string openCLDirectory() { return "./"; }

    clTestContext() {
        cl_uint count = 0;
        if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) {
            problem = "no OpenCL platform";
            return;
        }
        count = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, &count) != CL_SUCCESS || count == 0) {
            problem = "no CPU device on platform 0";
            return;
        }
        cl_int status = CL_SUCCESS;
        cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, (cl_context_properties)platform, 0};
        context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
        if (status != CL_SUCCESS) {
            problem = "clCreateContext failed: " + std::to_string(status);
            context = nullptr;
            return;
        }
        queue = clCreateCommandQueue(context, device, 0, &status);
        if (status != CL_SUCCESS) {
            problem = "clCreateCommandQueue failed: " + std::to_string(status);
            queue = nullptr;
            return;
        }
        ok = true;
    }
    ~clTestContext() {
        if (queue) {
            clFinish(queue);
            clReleaseCommandQueue(queue);
        }
        if (context) clReleaseContext(context);
    }
    clTestContext(const clTestContext&) = delete;
    clTestContext& operator=(const clTestContext&) = delete;

    // Blocking whole-buffer transfers; a failure fails the current test.
    template <typename T>
    std::vector<T> read(cl_mem buffer, size_t count) const {
        std::vector<T> out(count);
        if (count) {
            cl_int status = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, count * sizeof(T), out.data(), 0,
                                                nullptr, nullptr);
            EXPECT_EQ(status, CL_SUCCESS) << "clEnqueueReadBuffer";
        }
        return out;
    }
    template <typename T>
    void write(cl_mem buffer, const std::vector<T>& data) const {
        if (data.empty()) return;
        cl_int status = clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, data.size() * sizeof(T), data.data(),
                                             0, nullptr, nullptr);
        EXPECT_EQ(status, CL_SUCCESS) << "clEnqueueWriteBuffer";
    }
    // A read-write buffer holding data (released by the caller with clReleaseMemObject).
    template <typename T>
    cl_mem buffer(const std::vector<T>& data) const {
        cl_int status = CL_SUCCESS;
        cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE, data.size() * sizeof(T), nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS) << "clCreateBuffer";
        write(mem, data);
        return mem;
    }
    void finish() const { clFinish(queue); }
};

// GoogleTest fixture around clTestContext: every test starts with a working device.
class clTestFixture : public ::testing::Test {
  protected:
    clTestContext cl;
    void SetUp() override { ASSERT_TRUE(cl.ok) << cl.problem; }
};

inline cl_float4 makeFloat4(float x, float y, float z, float w = 0.0f) {
    cl_float4 v;
    v.s[0] = x;
    v.s[1] = y;
    v.s[2] = z;
    v.s[3] = w;
    return v;
}

// Test fixture: platform 0's CPU device, one context and one in-order queue, opened as the
// simulator object opens them; plus blocking buffer helpers for reading results back.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clServices.h"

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
        if (!clServices::openDevice(false, 0, opened)) {
            problem = "no CPU device, context or queue on platform 0";
            return;
        }
        platform = opened.platform;
        device = opened.id;
        context = opened.context;
        queue = opened.queue;
        ok = true;
    }
    ~clTestContext() {
        if (queue) clFinish(queue);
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
    // A read-write buffer holding data.
    template <typename T>
    clServices::buffer buffer(const std::vector<T>& data) const {
        cl_int status = CL_SUCCESS;
        clServices::buffer mem(
            clCreateBuffer(context, CL_MEM_READ_WRITE, data.size() * sizeof(T), nullptr, &status));
        EXPECT_EQ(status, CL_SUCCESS) << "clCreateBuffer";
        write(mem, data);
        return mem;
    }
    void finish() const { clFinish(queue); }

  private:
    clServices::device opened;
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

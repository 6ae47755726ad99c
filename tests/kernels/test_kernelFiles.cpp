// Guards the kernel files: every .cl file in the OpenCL directory builds on the CPU device, as the
// engine builds it, so a fault in one fails the tests and not only the run that loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clTestContext.h"
#include "testutil.h"

namespace {

// Names of the .cl files in dir, in order.
std::vector<std::string> kernelFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".cl")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string buildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    while (!log.empty() && log.back() == '\0')
        log.pop_back();
    return log;
}

class KernelFiles : public clTestFixture {};

TEST_F(KernelFiles, EveryKernelFileBuildsOnTheCpuDevice) {
    const std::string dir = clTestContext::openCLDirectory();
    const std::vector<std::string> files = kernelFiles(dir);
    ASSERT_FALSE(files.empty()) << "no .cl files in " << dir;
    const std::string options = "-I " + dir;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string source = testutil::readFile(dir + "/" + file);
        const char* text = source.c_str();
        const size_t length = source.size();
        cl_int status = CL_SUCCESS;
        cl_program program = clCreateProgramWithSource(cl.context, 1, &text, &length, &status);
        ASSERT_EQ(status, CL_SUCCESS) << "clCreateProgramWithSource";
        status = clBuildProgram(program, 1, &cl.device, options.c_str(), nullptr, nullptr);
        if (status != CL_SUCCESS)
            ADD_FAILURE() << "clBuildProgram gave " << status << "; build log:\n"
                          << buildLog(program, cl.device);
        clReleaseProgram(program);
    }
}

}  // namespace

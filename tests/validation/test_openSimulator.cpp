// The validation programs' device opening: PoCL's worker count is chosen from the model before the
// first device is opened, GPU attempt included, so the CPU fall-back runs on the chosen count; a
// value the user set is what the device gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clServices.h"
#include "model.h"
#include "validationCommon.h"
#include "zantroSim.h"

namespace {

const char* const kVariable = "POCL_MAX_PTHREAD_COUNT";

// The variable as each make() call saw it, and the compute units of the CPU device afterwards.
struct opening {
    std::vector<std::string> seen;
    cl_uint units = 0;
};

// Opens a 101-bead free model asking for the GPU first. Each test runs in a process of its own
// (ctest), so this is the process's first OpenCL call.
opening openFreeBeads() {
    mass_node* beads = nullptr;
    for (int i = 0; i < 101; ++i)
        add_mass(&beads, 1.0, i * 1e-8, 0, 0, 1, 1e9, 5e-9);
    opening result;
    const std::unique_ptr<zantroSim> sim(openSimulator(beads, true, [&](bool gpu) {
        const char* value = std::getenv(kVariable);
        result.seen.push_back(value ? value : "(unset)");
        return new zantroSim(beads, nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 1e-9f, -1, gpu, 42, "./",
                             jacobianEntriesCap, 0);
    }));
    EXPECT_NE(sim, nullptr);
    clServices::device cpu;
    EXPECT_TRUE(clServices::openDevice(false, 0, cpu));
    clGetDeviceInfo(cpu.id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof result.units, &result.units, nullptr);
    return result;
}

TEST(OpenSimulator, ChoosesOneThreadForASmallModelBeforeAnyDevice) {
    unsetenv(kVariable);
    const opening o = openFreeBeads();
    ASSERT_FALSE(o.seen.empty());
    for (const std::string& value : o.seen)
        EXPECT_EQ(value, "1");
    EXPECT_EQ(o.units, 1u);
}

TEST(OpenSimulator, KeepsTheUsersValue) {
    setenv(kVariable, "3", 1);
    const opening o = openFreeBeads();
    ASSERT_FALSE(o.seen.empty());
    for (const std::string& value : o.seen)
        EXPECT_EQ(value, "3");
    EXPECT_EQ(o.units, 3u);
}

}  // namespace

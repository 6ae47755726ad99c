// The CPU device's worker count: the rule from the model's size and the cores, the variable a user
// set left exactly as set, and a chosen count that PoCL actually takes.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clServices.h"
#include "deviceThreads.h"
#include "model.h"

namespace {

const char* const kVariable = "POCL_MAX_PTHREAD_COUNT";

// A mass list of n records linked in place (positions do not matter to the rule).
struct massList {
    std::vector<mass_node> records;
    explicit massList(size_t n) : records(n) {
        for (size_t i = 0; i + 1 < n; ++i)
            records[i].next = &records[i + 1];
        if (n > 0) records[n - 1].next = nullptr;
    }
    const mass_node* head() const { return records.empty() ? nullptr : &records.front(); }
};

TEST(DeviceThreadsRule, OneThreadForSmallModelsMoreForLargeNeverAboveTheCores) {
    const struct {
        size_t masses;
        unsigned cores;
        unsigned threads;
    } cases[] = {
        {0, 15, 1},      {101, 15, 1},      {1001, 15, 1},  {5001, 15, 1},
        {5600, 15, 1},   {5700, 15, 2},     {10001, 15, 2}, {30001, 15, 3},
        {100001, 15, 6}, {1000000, 15, 15}, {100001, 4, 4}, {100001, 1, 1},
        {1000000, 2, 2}, {101, 0, 1},       {100001, 0, 1}, {size_t(1) << 40, 15, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceThreadsFor(c.masses, c.cores), c.threads)
            << c.masses << " masses, " << c.cores << " cores";
}

// A value the user set, whatever it says, stays byte for byte, and nothing is announced.
TEST(ChooseDeviceThreads, LeavesAnyValueTheUserSetExactlyAsSet) {
    const massList small(101), large(200000);
    for (const char* value : {"15", "1", "0", "", "abc", " 4 "}) {
        for (const massList* model : {&small, &large}) {
            ASSERT_EQ(setenv(kVariable, value, 1), 0);
            testing::internal::CaptureStdout();
            chooseAndAnnounceDeviceThreads(model->head());
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << '"' << value << '"';
            EXPECT_EQ(chooseDeviceThreads(model->head()), 0u) << '"' << value << '"';
            ASSERT_NE(std::getenv(kVariable), nullptr);
            EXPECT_EQ(std::string(std::getenv(kVariable)), value);
        }
    }
    unsetenv(kVariable);
}

TEST(ChooseDeviceThreads, SetsTheRulesCountFromTheListLengthWhenUnset) {
    for (size_t n : {size_t(0), size_t(101), size_t(100001)}) {
        const massList model(n);
        unsetenv(kVariable);
        const unsigned expected = deviceThreadsFor(n, usableCores());
        EXPECT_EQ(chooseDeviceThreads(model.head()), expected) << n;
        ASSERT_NE(std::getenv(kVariable), nullptr);
        EXPECT_EQ(std::string(std::getenv(kVariable)), std::to_string(expected)) << n;
    }
    unsetenv(kVariable);
    testing::internal::CaptureStdout();
    chooseAndAnnounceDeviceThreads(massList(101).head());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CPU device: 1 worker thread (set POCL_MAX_PTHREAD_COUNT to choose)\n");
    if (usableCores() >= 2) {
        unsetenv(kVariable);
        testing::internal::CaptureStdout();
        chooseAndAnnounceDeviceThreads(massList(10001).head());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "CPU device: 2 worker threads (set POCL_MAX_PTHREAD_COUNT to choose)\n");
    }
    unsetenv(kVariable);
}

// The cores are those the process may run on, not those the machine has.
TEST(ChooseDeviceThreads, CountsOnlyTheCoresOfTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    if (CPU_COUNT(&original) < 3) GTEST_SKIP() << "needs three usable cores";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned cores = usableCores();
    unsetenv(kVariable);
    const unsigned chosen = chooseDeviceThreads(massList(1000000).head());
    sched_setaffinity(0, sizeof original, &original);
    unsetenv(kVariable);
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(chosen, 2u);
}

// PoCL takes the count when the platform is first opened: this must be the process's first OpenCL
// call (each test runs in a process of its own under ctest, and no other test here opens OpenCL).
TEST(ChooseDeviceThreads, TheDeviceOpenedAfterwardsHasTheChosenCount) {
    unsetenv(kVariable);
    const unsigned chosen = chooseDeviceThreads(massList(101).head());
    ASSERT_EQ(chosen, 1u);
    clServices::device opened;
    ASSERT_TRUE(clServices::openDevice(false, 0, opened));
    cl_uint units = 0;
    ASSERT_EQ(clGetDeviceInfo(opened.id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(units, chosen);
}

}  // namespace

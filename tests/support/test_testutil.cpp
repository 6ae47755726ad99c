// Guards the test helpers: the process runner survives a child that reads no input and leaks no
// descriptor when it cannot start one, and reading a missing file fails with its path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The numbers of this process's open descriptors.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoi(entry.path().filename().string()));
    std::sort(fds.begin(), fds.end());
    return fds;
}

TEST(Run, InputTheChildDoesNotReadIsDropped) {
    // Far more than a pipe holds, so the writes outlast the child.
    const testutil::ProcessResult r = testutil::run({"/bin/true"}, std::string(8 << 20, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Run, DescriptorsAreClosedWhenAPipeCannotBeMade) {
    const std::vector<int> before = openDescriptors();
    // Fill the gaps below the highest descriptor, then leave room for two of the three pipes:
    // new descriptors take the lowest free numbers.
    const int highest = *std::max_element(before.begin(), before.end());
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        if (fd > highest) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 6;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool threw = false;
    try {
        testutil::run({"/bin/true"});
    } catch (const std::runtime_error&) {
        threw = true;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int fd : fillers)
        close(fd);
    EXPECT_TRUE(threw);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ReadFile, MissingFileThrowsNamingIt) {
    const std::string missing = testutil::tempDir() + "/absent.txt";
    try {
        testutil::readFile(missing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + missing);
    }
    testutil::writeFile(missing, "");
    EXPECT_EQ(testutil::readFile(missing), "");
}

}  // namespace

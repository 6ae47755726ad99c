// Zantrel on the CPU device chooses PoCL's worker count from the model it read, when the user has
// not: the opening line that says so, a value the user set left alone, and output files that do not
// depend on the count.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "deviceThreads.h"
#include "testutil.h"
#include "zantrelRun.h"

using testutil::readFile;
using testutil::writeFile;
using zantrelRun::linesStartingWith;

namespace {

const char* const kVariable = "POCL_MAX_PTHREAD_COUNT";

// Zantrel with the arguments, the variable unset when `threads` is null and set to it otherwise.
testutil::ProcessResult zantrelWith(const char* threads, std::vector<std::string> args) {
    if (threads == nullptr)
        unsetenv(kVariable);
    else
        setenv(kVariable, threads, 1);
    args.insert(args.begin(), testutil::program("Zantrel"));
    return testutil::run(args);
}

std::string announcement(unsigned threads) {
    return "CPU device: " + std::to_string(threads) + " worker thread" + (threads == 1 ? "" : "s") +
           " (set POCL_MAX_PTHREAD_COUNT to choose)";
}

class DeviceThreadChoice : public ::testing::Test {
  protected:
    std::string dir = testutil::tempDir();
    std::string out = dir + "/out.txt";

    // A straight genstrand chain of 1 + 100 * microns beads.
    std::string chain(const std::string& microns) {
        const auto r = testutil::run({testutil::program("genstrand"), "-chain_length", microns});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string path = dir + "/chain" + microns + ".cfg";
        writeFile(path, r.out);
        return path;
    }
    void TearDown() override { unsetenv(kVariable); }

    // The threads of a Zantrel run on `structure` (the variable set as for zantrelWith), counted
    // once it has written two frames into a pipe, so its device is open and working.
    size_t threadsOfRunningZantrel(const char* threads, const std::string& structure) {
        const std::string fifo = dir + "/frames";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (threads == nullptr)
            unsetenv(kVariable);
        else
            setenv(kVariable, threads, 1);
        const std::string program = testutil::program("Zantrel");
        const pid_t pid = fork();
        if (pid == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execl(program.c_str(), program.c_str(), "-CPU", "-save", fifo.c_str(), "1", "1000",
                  structure.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        // A run that never writes its frames would leave the test waiting: the alarm ends it.
        alarm(120);
        const int fd = open(fifo.c_str(), O_RDONLY);
        std::string written;
        char buffer[4096];
        ssize_t got;
        size_t frames = 0;
        while (frames < 2 && (got = read(fd, buffer, sizeof buffer)) > 0) {
            written.append(buffer, static_cast<size_t>(got));
            frames = 0;
            for (size_t at = written.find("\nTime "); at != std::string::npos;
                 at = written.find("\nTime ", at + 1))
                ++frames;
        }
        size_t tasks = 0;
        if (DIR* list = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
            while (const dirent* entry = readdir(list))
                if (entry->d_name[0] != '.') ++tasks;
            closedir(list);
        }
        alarm(0);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(fd);
        unlink(fifo.c_str());
        EXPECT_EQ(frames, 2u) << "the run did not write two frames";
        return tasks;
    }
};

TEST_F(DeviceThreadChoice, SmallModelRunsOnOneThreadAndSaysSo) {
    const std::string structure = chain("1");
    const auto r = zantrelWith(nullptr, {"-CPU", "-save", out, "2", "1", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = testutil::lines(r.out);
    const std::vector<std::string> expected = {
        "Random number seed 42", "", announcement(1),
        "Saving initial state at simulation time 0, 0 percent complete."};
    auto seed = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_LE(seed + expected.size(), lines.end()) << r.out;
    EXPECT_EQ(std::vector<std::string>(seed, seed + expected.size()), expected);
}

// PoCL runs one worker thread per counted thread besides the main one: the count reaches the
// device, so it was set before the platform was opened.
TEST_F(DeviceThreadChoice, TheDeviceRunsOnTheCountChosenOrSet) {
    const std::string structure = chain("1");
    EXPECT_EQ(threadsOfRunningZantrel(nullptr, structure), 1u + 1u);
    EXPECT_EQ(threadsOfRunningZantrel("3", structure), 1u + 3u);
}

// The user's value, even a slow one, and the GPU path: no choice, no line.
TEST_F(DeviceThreadChoice, NoLineWhenTheUserChoseOrTheGpuWasAskedFor) {
    const std::string structure = chain("1");
    for (const char* value : {"15", "1", ""}) {
        const auto r = zantrelWith(value, {"-CPU", "-save", out, "2", "1", structure});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(linesStartingWith(r.out, "CPU device:").empty()) << '"' << value << '"';
    }
    const auto gpu = zantrelWith(nullptr, {"-GPU", "0", "-save", out, "2", "1", structure});
    EXPECT_TRUE(linesStartingWith(gpu.out, "CPU device:").empty()) << gpu.out;
}

// The count follows the model read: the structure file for a new run, the output's copy of it when
// continuing. The frames are the same bytes on the chosen count as on 1 and on 5 threads.
TEST_F(DeviceThreadChoice, CountFollowsTheModelReadAndLeavesTheOutputUnchanged) {
    const unsigned chosen = deviceThreadsFor(10001, usableCores());
    if (chosen < 2) GTEST_SKIP() << "needs cores enough for more than one thread";
    const std::string structure = chain("100");

    const auto fresh = zantrelWith(nullptr, {"-CPU", "-save", out, "3", "1", structure});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(linesStartingWith(fresh.out, "CPU device:"), std::vector<std::string>{announcement(chosen)});
    const auto continued = zantrelWith(nullptr, {"-CPU", "-continue", "-save", out, "3", "1"});
    ASSERT_EQ(continued.status, 0) << continued.err;
    EXPECT_EQ(linesStartingWith(continued.out, "CPU device:"),
              std::vector<std::string>{announcement(chosen)});
    const std::string written = readFile(out);

    for (const char* threads : {"1", "5"}) {
        ASSERT_EQ(zantrelWith(threads, {"-CPU", "-save", out, "3", "1", structure}).status, 0);
        ASSERT_EQ(zantrelWith(threads, {"-CPU", "-continue", "-save", out, "3", "1"}).status, 0);
        EXPECT_TRUE(readFile(out) == written) << threads << " threads";
    }
}

}  // namespace

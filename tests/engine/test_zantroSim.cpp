// The simulator object: numbering, device set-up failures, stepping, time, saving, state dumps and profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "testutil.h"
#include "zantroSim.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Builds small bead models as linked lists, constructs a simulator from them and checks what it
// reports through return values, console output and written files. A model collects its beads and
// links first, then build() passes the list heads and a fixed set of options to the constructor,
// varying only what a test needs. Construction does not throw to signal failure, so tests ask ok()
// before they rely on a simulator. Console output is checked by capturing a stream around the
// call, and each capture has to be fetched before the next one on that stream starts.
constexpr double kMass = 3.3888888888888893e-20;
constexpr double kDamping = 4449731233.937018;
constexpr float kTimeStep = 2e-9f;

// A model and the simulator options of one test; free beads unless springs or hinges are added.
struct Model {
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;

    // Returns the list head after the insertion, which is the new bead because beads go in at the
    // front. Springs and hinges can keep using the pointer while more beads are added.
    mass_node* add(double x, int color = 1) {
        add_mass(&masses, kMass, x, 0.0, 0.0, color, kDamping, 4.5e-9);
        return masses;
    }

    // Passes the list heads as they stand at the call, so all beads, springs and hinges must be
    // added before. Two equal models built with the same arguments give simulators with the same
    // starting state.
    std::unique_ptr<zantroSim> build(int scheme = -1, float startTime = 0.0f, bool useGPU = false,
                                     uint32_t device = 0, const std::string& dir = "./") {
        return std::make_unique<zantroSim>(masses, springs, hinges, 2.8e-11f, 0.0f, 0.05f, startTime,
                                           kTimeStep, scheme, useGPU, 42, dir, 4, device);
    }
};

// Three beads on a line, joined by springs and one hinge.
Model trimer() {
    // The beads go in from left to right, so the list, and with it the numbering and each saved
    // frame, runs from x = 2e-8 down to 0.
    Model m;
    mass_node* a = m.add(0.0, 2);
    mass_node* b = m.add(1e-8, 3);
    mass_node* c = m.add(2e-8, 4);
    add_spring(&m.springs, 1e-8, 0.2, a, b, 1e100, 1);
    add_spring(&m.springs, 1e-8, 0.2, b, c, 1e100, 1);
    add_hinge(&m.hinges, 4e-12, a, b, c, 1);
    return m;
}

std::vector<std::string> startingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : testutil::lines(text)) {
        // With a start position of 0, rfind can match only at the beginning of the line, so a
        // prefix that appears further inside does not count.
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

TEST(ZantroSim, NumbersMassesFromTheListHead) {
    Model m;
    mass_node* a = m.add(1e-8);
    mass_node* b = m.add(2e-8);
    mass_node* c = m.add(3e-8);
    // The constructor writes the numbers into the caller's nodes, which is why they can be read
    // from a, b and c afterwards.
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    EXPECT_EQ(c->index, 0u);
    EXPECT_EQ(b->index, 1u);
    EXPECT_EQ(a->index, 2u);
    std::vector<cl_float4> positions, velocities;
    ASSERT_TRUE(sim->getState(positions, velocities));
    ASSERT_EQ(positions.size(), 3u);
    ASSERT_EQ(velocities.size(), 3u);
    EXPECT_EQ(positions[0].s[0], 3e-8f);
    EXPECT_EQ(positions[1].s[0], 2e-8f);
    EXPECT_EQ(positions[2].s[0], 1e-8f);
    for (const cl_float4& v : velocities)
        EXPECT_EQ(v.s[0] * v.s[0] + v.s[1] * v.s[1] + v.s[2] * v.s[2], 0.0f);
}

// Every construction failure sets the error flag with its messages; the object is then only
// good for destruction, and its working operations refuse at once.
struct ConstructionFailure {
    // Becomes part of the test's name in gtest, so it must be unique among the cases and free of
    // spaces and punctuation.
    const char* name;
    int scheme;
    bool useGPU;
    // Unsigned, so an index of -1 arrives as 4294967295 and has to be refused like any other index
    // that is too large.
    uint32_t device;
    std::string dir;
    std::string message;
};

// gtest finds this by argument lookup and prints the case name; without it a failing case would be
// shown as raw bytes.
void PrintTo(const ConstructionFailure& c, std::ostream* os) {
    *os << c.name;
}

class ZantroSimFailures : public ::testing::TestWithParam<ConstructionFailure> {};

TEST_P(ZantroSimFailures, SetTheErrorFlag) {
    const ConstructionFailure& c = GetParam();
    Model m = trimer();
    CaptureStderr();
    auto sim = m.build(c.scheme, 0.0f, c.useGPU, c.device, c.dir);
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(sim->ok());
    EXPECT_NE(err.find(c.message), std::string::npos) << err;

    // One element each, while the model has three beads: the size check below shows that a refused
    // getState leaves the positions vector alone.
    std::vector<cl_float4> positions(1), velocities(1);
    CaptureStdout();
    EXPECT_FALSE(sim->step());
    EXPECT_FALSE(sim->getState(positions, velocities));
    EXPECT_FALSE(sim->printState());
    EXPECT_FALSE(sim->profileRandom(2, true, testutil::tempDir() + "/r.txt"));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(positions.size(), 1u);
    EXPECT_EQ(sim->getStepCount(), 0u);
}

// The device cases depend on the test machine: its OpenCL platform must offer exactly one device
// at index 0 and no GPU, or the constructions meant to fail could succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZantroSimFailures,
    ::testing::Values(
        ConstructionFailure{"UndefinedScheme", 3, false, 0, "./", "Collision scheme 3 is undefined\n"},
        ConstructionFailure{"DeviceIndexTooLarge", 1, false, 1, "./",
                            "zantroSim::initializeOpenCL(): Requested nonexistent device\n"
                            "zantroSim::zantroSim(): Could not open requested device\n"},
        ConstructionFailure{"DeviceIndexMinusOne", 1, false, 4294967295u, "./",
                            "zantroSim::initializeOpenCL(): Requested nonexistent device\n"},
        ConstructionFailure{
            "NoGPUOnThisPlatform", 1, true, 0, "./",
            "Did not detect any devices.\nzantroSim::zantroSim(): Could not open requested device\n"},
        ConstructionFailure{
            "NoKernelFiles", 1, false, 0, "/nonexistent",
            "ERROR: Could not open /nonexistent/solverImplicitEuler.cl for kernel functions.\n"}),
    [](const ::testing::TestParamInfo<ConstructionFailure>& info) { return std::string(info.param.name); });

// Host tables that do not fit in memory are a construction failure, not an exception.
TEST(ZantroSimDeathTest, ExhaustedMemoryIsAConstructionFailure) {
    // In this style gtest runs the death test in a freshly started copy of the program instead of
    // a bare fork, which matters once libraries have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the memory cap does not touch the other tests. The
    // cap is set only after the million beads exist, so it is the constructor that runs short.
    // Exit code 0 means that ok() was false; an exception that escaped would end the child
    // differently and fail the test.
    EXPECT_EXIT(
        {
            Model m;
            for (int i = 0; i < 1000000; ++i)
                m.add(i * 1e-8);
            testutil::capAddressSpace(8 << 20);
            std::exit(m.build()->ok() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "zantroSim::zantroSim\\(\\): Out of memory\n");
}

TEST(ZantroSim, SimulationTimeFormsTheProductInSinglePrecision) {
    Model m = trimer();
    auto sim = m.build(1, 1e-7f);
    ASSERT_TRUE(sim->ok());
    EXPECT_EQ(sim->simulationTime(), static_cast<double>(1e-7f));
    ASSERT_TRUE(sim->run(3));
    EXPECT_EQ(sim->getStepCount(), 3u);
    // The product of step count and time step is rounded to float before it is widened, and only
    // the start time is added in double. A product formed in double can differ in the last digits,
    // and this comparison is exact.
    EXPECT_EQ(sim->simulationTime(), static_cast<double>(3.0f * kTimeStep) + static_cast<double>(1e-7f));

    // No step for a count of zero or below.
    EXPECT_TRUE(sim->run(0));
    EXPECT_TRUE(sim->run(-4));
    EXPECT_EQ(sim->getStepCount(), 3u);
}

TEST(ZantroSim, SaveAppendsFramesAfterAnEmptyLineOrTruncates) {
    Model m = trimer();
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    const std::string dir = testutil::tempDir();
    const std::string file = dir + "/frames.txt";

    ASSERT_TRUE(sim->save(file, true));  // a missing file is created
    EXPECT_EQ(testutil::readFile(file), "\nTime 0\n2e-08 0 0\n1e-08 0 0\n0 0 0\n");
    ASSERT_TRUE(sim->run(2));
    ASSERT_TRUE(sim->save(file, true));
    // An appended frame has five lines: an empty one, the time and three positions. Two frames
    // make ten, so the second starts at index 5 with its time at index 6.
    const auto frames = testutil::lines(testutil::readFile(file));
    ASSERT_EQ(frames.size(), 10u);
    char time[32];
    std::snprintf(time, sizeof time, "Time %g", static_cast<double>(2.0f * kTimeStep));
    EXPECT_EQ(frames[5], "");
    EXPECT_EQ(frames[6], time);

    ASSERT_TRUE(sim->save(file, false));
    // A truncating save leaves out the leading empty line, hence four lines with the time first.
    EXPECT_EQ(testutil::lines(testutil::readFile(file)).size(), 4u);
    EXPECT_EQ(testutil::lines(testutil::readFile(file))[0], time);

    CaptureStderr();
    EXPECT_FALSE(sim->save(dir + "/missing/frames.txt", true));
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: Unable to open " + dir + "/missing/frames.txt.\nNo such file or directory\n");
    CaptureStderr();
    // /dev/full can be opened but refuses the data with "no space left", so this reaches the write
    // failure, where the missing directory above stops at opening.
    EXPECT_FALSE(sim->save("/dev/full", true));
    EXPECT_NE(GetCapturedStderr().find("/dev/full"), std::string::npos);
}

// A run keeps its output open: the frames written into the open file are the ones a save by name
// appends, and they follow the file when it is renamed.
TEST(ZantroSim, SaveIntoAnOpenFileAppendsTheSameFramesWhereverTheFileMoves) {
    Model m = trimer();
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    const std::string dir = testutil::tempDir();
    const std::string byName = dir + "/byName.txt", open = dir + "/open.txt", moved = dir + "/moved.txt";
    FILE* file = std::fopen(open.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputs("header\n", file), 1);
    // The second argument only names the file in messages; the frame goes to the stream. The file
    // is read back while the stream is still open, so save has to flush.
    ASSERT_TRUE(sim->save(file, open));
    EXPECT_EQ(testutil::readFile(open), "header\n\nTime 0\n2e-08 0 0\n1e-08 0 0\n0 0 0\n") << "flushed";
    ASSERT_TRUE(sim->save(byName, true));
    // Renaming changes the directory entry, not the open stream. The next save still passes the
    // old name, and the check below that no such file exists shows that it is not opened again.
    ASSERT_EQ(std::rename(open.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(sim->run(2));
    ASSERT_TRUE(sim->save(file, open));
    ASSERT_TRUE(sim->save(byName, true));
    std::fclose(file);
    EXPECT_FALSE(testutil::fileExists(open));
    EXPECT_EQ(testutil::readFile(moved), "header\n" + testutil::readFile(byName));

    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    CaptureStderr();
    EXPECT_FALSE(sim->save(full, "/dev/full"));
    EXPECT_EQ(GetCapturedStderr(), "ERROR: Could not write /dev/full.\nNo space left on device\n");
    std::fclose(full);
}

TEST(ZantroSim, PrintStateListsTheForcesThenVelocitiesAndPositions) {
    Model m = trimer();
    auto sim = m.build(-1);
    ASSERT_TRUE(sim->ok());
    ASSERT_TRUE(sim->step());
    CaptureStdout();
    ASSERT_TRUE(sim->printState());
    const std::string out = GetCapturedStdout();
    std::vector<std::string> heads;
    for (const std::string& line : testutil::lines(out)) {
        // Keeps the headings only: rows of numbers start with a digit or a minus sign.
        if (!line.empty() && (line[0] < '0' || line[0] > '9') && line[0] != '-') heads.push_back(line);
    }
    char time[32];
    std::snprintf(time, sizeof time, "Time %g", static_cast<double>(kTimeStep));
    // The middle bead has two springs, so the spring force has two slots; the zero collision
    // force of scheme -1 is a plain force.
    EXPECT_EQ(heads,
              (std::vector<std::string>{"Force Mass Damping", "Force Spring0", "Force Spring1", "Force Hinge",
                                        "Force Brownian (GPU)", "Force Generic", "Velocity", time}));
}

TEST(ZantroSim, HasNaNNamesTheSolverForANaNPosition) {
    Model m = trimer();
    // The head is the last bead added, at x = 2e-8. Construction accepts the NaN, and hasNaN must
    // find it without a step being taken.
    m.masses->y = std::numeric_limits<double>::quiet_NaN();
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    CaptureStderr();
    EXPECT_TRUE(sim->hasNaN());
    EXPECT_EQ(GetCapturedStderr(), "solver NAN\n");

    Model clean = trimer();
    auto fine = clean.build();
    ASSERT_TRUE(fine->run(5));
    EXPECT_FALSE(fine->hasNaN());
}

TEST(ZantroSim, ProfilePrintsStepBlocksOnlyBelowTenSteps) {
    // Nine and ten lie on either side of the limit: nine steps print nine blocks, ten print none.
    for (int n : {9, 10}) {
        Model m = trimer();
        auto sim = m.build();
        ASSERT_TRUE(sim->ok());
        CaptureStdout();
        ASSERT_TRUE(sim->profile(n));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(startingWith(out, "Step ").size(), n < 10 ? 9u : 0u) << n;
        EXPECT_EQ(startingWith(out, "Performed ").at(0),
                  "Performed " + std::to_string(n) + " time steps of 2e-09 units each");
        EXPECT_EQ(sim->getStepCount(), static_cast<uint64_t>(n));
    }
    Model m = trimer();
    auto sim = m.build();
    CaptureStdout();
    // With no steps the percentage has a zero divisor, and the report must still say 0 percent.
    ASSERT_TRUE(sim->profile(0));
    EXPECT_EQ(startingWith(GetCapturedStdout(), "Time steps with collisions: ").at(0),
              "Time steps with collisions: 0 (0 percent of time steps)");
}

TEST(ZantroSim, ProfileRandomReportsProgressEveryThousandPasses) {
    Model m;
    m.add(0.0);
    m.add(1e-8);
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    const std::string file = testutil::tempDir() + "/random.txt";
    CaptureStdout();
    ASSERT_TRUE(sim->profileRandom(2500, true, file));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(testutil::lines(out),
              (std::vector<std::string>{"Saving random integers",
                                        "Simulated 0 steps out of 2500, 0 percent complete.",
                                        "Simulated 1000 steps out of 2500, 40 percent complete.",
                                        "Simulated 2000 steps out of 2500, 80 percent complete.",
                                        "Finished profiling random numbers, saved to " + file}));
    // Four lines per mass and pass: 4 * 2 * 2500 = 20000. The passes draw random numbers without
    // advancing the simulation, so step count and time stay at zero.
    EXPECT_EQ(testutil::lines(testutil::readFile(file)).size(), 4u * 2u * 2500u);
    EXPECT_EQ(sim->getStepCount(), 0u);
    EXPECT_EQ(sim->simulationTime(), 0.0);

    // No passes: the file is not touched.
    testutil::writeFile(file, "keep\n");
    CaptureStdout();
    ASSERT_TRUE(sim->profileRandom(0, false, file));
    EXPECT_EQ(testutil::lines(GetCapturedStdout()),
              (std::vector<std::string>{"Saving normally distributed random variables",
                                        "Finished profiling random numbers, saved to " + file}));
    EXPECT_EQ(testutil::readFile(file), "keep\n");
}

// Into a file kept open, a profile writes what a profile by name writes for the same seed.
TEST(ZantroSim, ProfileRandomIntoAnOpenFileWritesWhatAProfileByNameWrites) {
    const std::string dir = testutil::tempDir();
    for (bool integers : {true, false}) {
        SCOPED_TRACE(integers);
        const std::string byName = dir + "/byName.txt", open = dir + "/open.txt";
        // Each profile gets its own simulator, so both start from the same state and must produce
        // the same numbers.
        Model a = trimer(), b = trimer();
        auto first = a.build(), second = b.build();
        ASSERT_TRUE(first->ok() && second->ok());
        FILE* file = std::fopen(open.c_str(), "w");
        ASSERT_NE(file, nullptr);
        CaptureStdout();
        // The second round reuses the name from the first, so the profile by name must replace the
        // old content for the files to match again.
        ASSERT_TRUE(first->profileRandom(3, integers, byName));
        ASSERT_TRUE(second->profileRandom(3, integers, file, open));
        // Ends the capture, whose text is not needed; gtest does not allow a second capture of
        // stdout to start while one is active.
        GetCapturedStdout();
        std::fclose(file);
        EXPECT_EQ(testutil::readFile(open), testutil::readFile(byName));
        // Three passes over three masses give 4 * 3 * 3 = 36 lines of integers, but only four
        // lines per pass, 12 in all, for the normal variables.
        EXPECT_EQ(testutil::lines(testutil::readFile(open)).size(), integers ? 36u : 12u);
    }
}

TEST(ZantroSim, ProfileRandomStopsAtTheFirstFailedWrite) {
    Model m = trimer();
    auto sim = m.build();
    ASSERT_TRUE(sim->ok());
    const std::string missing = testutil::tempDir() + "/missing/random.txt";
    const std::pair<std::string, std::string> cases[] = {
        {missing, "ERROR: Unable to open " + missing + ".\nNo such file or directory\n"},
        {"/dev/full", "ERROR: Could not write /dev/full.\nNo space left on device\n"}};
    for (const auto& [file, message] : cases) {
        for (bool integers : {true, false}) {
            CaptureStdout();
            CaptureStderr();
            // Three passes are requested, and the comparison with the whole of stderr fails if a
            // second pass repeats the message.
            EXPECT_FALSE(sim->profileRandom(3, integers, file));
            const std::string out = GetCapturedStdout();
            const std::string err = GetCapturedStderr();
            EXPECT_TRUE(startingWith(out, "Finished").empty()) << out;
            EXPECT_EQ(err, message) << "one failed write, then stop";
        }
    }
}

}  // namespace

// Zantrel's run modes as a process: the files each mode writes, its progress lines, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"
#include "zantrelRun.h"

using testutil::lines;
using testutil::readFile;
using testutil::writeFile;
using zantrelRun::linesStartingWith;
using zantrelRun::readOutput;
using zantrelRun::zantrel;

namespace {

// Three beads of a short DNA chain, coloured 2, 3, 4 in file order, with text after "}".
const std::string kTrimer =
    "meta note trimer fixture\n"
    "structure {\n"
    "  time_step 1e-09\n"
    "  random_force 2.8e-11\n"
    "  mass_damping 4.4e+09\n"
    "  mass_radius 4.5e-09\n"
    "  collision_spring_constant 0.05\n"
    "  random_number_seed 7\n"
    "  mass a 3.4e-20 0 0 0 2\n"
    "  mass b 3.4e-20 1e-08 0 0 3\n"
    "  mass c 3.4e-20 2e-08 0 0 4\n"
    "  spring a b 1e-08 0.2\n"
    "  spring b c 1e-08 0.2\n"
    "  hinge a b c 4e-12\n"
    "}\n"
    "text after the closing line\n";

// "%g" of a double, as the program prints times and percentages.
std::string g(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The time after `steps` steps of `timeStep` from `start`, formed as the simulator forms it.
double simTime(long steps, float timeStep, double start = 0.0) {
    return static_cast<double>(static_cast<float>(steps) * timeStep) + start;
}

// Makes `path` unwritable for this process: its mode and, for root, whom the mode does not stop,
// the immutable flag. False when neither works here; undone by the destructor.
struct unwritableFile {
    std::string path;
    bool immutable = false;
    bool made = false;
    explicit unwritableFile(std::string file) : path(std::move(file)) {
        chmod(path.c_str(), 0444);
        immutable = geteuid() == 0 && std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
        const int probe = open(path.c_str(), O_WRONLY);
        made = probe < 0;
        if (probe >= 0) close(probe);
    }
    ~unwritableFile() {
        if (immutable) std::system(("chattr -i '" + path + "'").c_str());
        chmod(path.c_str(), 0644);
    }
};

class RunModes : public ::testing::Test {
  protected:
    std::string dir = testutil::tempDir();
    std::string structure = dir + "/trimer.cfg";
    std::string out = dir + "/out.txt";
    void SetUp() override { writeFile(structure, kTrimer); }
};

TEST_F(RunModes, NewRunWritesHeaderColoursAndFramesLineByLine) {
    const auto r = zantrel({"-save", out, "5", "3", structure});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> file = lines(readFile(out));
    const std::vector<std::string> copy = lines(kTrimer);
    std::vector<std::string> expected = {"meta collision_scheme 1"};
    expected.insert(expected.end(), copy.begin(), copy.end());
    // List order is the reverse of the file: c, b, a.
    for (const char* line :
         {"", "MassColors", "4", "3", "2", "", "Time 0", "2e-08 0 0", "1e-08 0 0", "0 0 0"}) {
        expected.push_back(line);
    }
    ASSERT_EQ(file.size(), expected.size() + 3 * 5);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(file[i], expected[i]) << "line " << i + 1;

    const auto output = readOutput(out);
    ASSERT_EQ(output.frames.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        const auto& frame = output.frames[k];
        EXPECT_EQ(frame.timeLine, "Time " + g(simTime(5L * k, 1e-9f)));
        ASSERT_EQ(frame.positions.size(), 3u);
        // The beads move, but by far less than their spacing in 15 ns.
        for (int m = 0; m < 3; ++m) {
            EXPECT_NEAR(frame.positions[m][0], 1e-8 * (2 - m), 2e-9);
            EXPECT_NE(frame.positionLines[m], output.frames[0].positionLines[m]);
        }
    }

    // Standard output after the banner and the reader's lines.
    const std::vector<std::string> tail = {
        "meta note trimer fixture",
        "Using simulation time step of 1e-09 per iteration",
        "Using collision spring constant of 0.05",
        "Using spring damping constant of 0",
        "Processing collisions using scheme 1",
        "Random number seed 7",
        "",
        "Saving initial state at simulation time 0, 0 percent complete.",
        "Saving at simulation time " + g(simTime(5, 1e-9f)) + ", 33.3333 percent complete.",
        "Saving at simulation time " + g(simTime(10, 1e-9f)) + ", 66.6667 percent complete.",
        "Saving at simulation time " + g(simTime(15, 1e-9f)) + ", 100 percent complete.",
    };
    const std::vector<std::string> stdoutLines = lines(r.out);
    ASSERT_GE(stdoutLines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(stdoutLines.end() - tail.size(), stdoutLines.end()), tail);
}

TEST_F(RunModes, ZeroSavesWriteOnlyTheInitialFrame) {
    const auto r = zantrel({"-save", out, "5", "0", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto output = readOutput(out);
    ASSERT_EQ(output.frames.size(), 1u);
    EXPECT_EQ(output.frames[0].timeLine, "Time 0");
    EXPECT_TRUE(linesStartingWith(r.out, "Saving at simulation time").empty());
}

TEST_F(RunModes, RelaxWritesOneFrameAfterTheRelaxSteps) {
    // 4 steps of 0.5 ns; the echo still shows the file's time step.
    const auto r = zantrel({"-relax", "0.5", "4", "-save", out, "5", "3", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto output = readOutput(out);
    ASSERT_EQ(output.frames.size(), 1u);
    const std::string time = g(simTime(4, static_cast<float>(0.5 * 1e-9)));
    EXPECT_EQ(output.frames[0].timeLine, "Time " + time);
    EXPECT_NE(output.frames[0].positionLines[0], "2e-08 0 0");
    EXPECT_EQ(output.header[0], "meta collision_scheme 1");
    EXPECT_EQ(linesStartingWith(r.out, "Using simulation time step of"),
              std::vector<std::string>{"Using simulation time step of 1e-09 per iteration"});
    EXPECT_EQ(linesStartingWith(r.out, "Saving initial state"),
              std::vector<std::string>{"Saving initial state at simulation time " + time +
                                       ", 0 percent complete."});
    EXPECT_TRUE(linesStartingWith(r.out, "Saving at simulation time").empty());
}

TEST_F(RunModes, ContinueAppendsFramesWithRaisedSeedAndTheFilesScheme) {
    ASSERT_EQ(zantrel({"-accelerate", "2", "-save", out, "5", "2", structure}).status, 0);
    const std::string before = readFile(out);
    const auto old = readOutput(out);
    ASSERT_EQ(old.frames.size(), 3u);

    // "-accelerate 0" is overridden by the file's scheme 2; seed 7 + 3 frames.
    const auto r = zantrel({"-accelerate", "0", "-continue", "-save", out, "4", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = readFile(out);
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << "old content changed";
    const auto output = readOutput(out);
    ASSERT_EQ(output.frames.size(), 5u);
    const double start = static_cast<float>(old.frames[2].time);
    EXPECT_EQ(output.frames[3].timeLine, "Time " + g(simTime(4, 1e-9f, start)));
    EXPECT_EQ(output.frames[4].timeLine, "Time " + g(simTime(8, 1e-9f, start)));

    EXPECT_EQ(linesStartingWith(r.out, "Processing collisions using scheme"),
              std::vector<std::string>{"Processing collisions using scheme 2"});
    EXPECT_EQ(linesStartingWith(r.out, "Random number seed"),
              std::vector<std::string>{"Random number seed 10"});
    EXPECT_EQ(
        linesStartingWith(r.out, "Continuing from simulation time"),
        std::vector<std::string>{"Continuing from simulation time " + g(start) + ", 0 percent complete."});
    EXPECT_EQ(linesStartingWith(r.out, "Saving at simulation time").back(),
              "Saving at simulation time " + g(simTime(8, 1e-9f, start)) + ", 100 percent complete.");
}

TEST_F(RunModes, ContinuedSeedWrapsInThirtyTwoBits) {
    std::string text = kTrimer;
    text.replace(text.find("random_number_seed 7"), 20, "random_number_seed 2147483647");
    writeFile(structure, text);
    ASSERT_EQ(zantrel({"-save", out, "1", "2", structure}).status, 0);
    const auto r = zantrel({"-continue", "-save", out, "1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "Random number seed"),
              std::vector<std::string>{"Random number seed -2147483646"});
}

// A continued run starts from the saved positions at rest with seed + frame count: it must give
// the frames a new run from those positions with that seed gives.
TEST_F(RunModes, ContinuingEqualsAFreshRunFromTheLastFrame) {
    ASSERT_EQ(zantrel({"-save", out, "10", "2", structure}).status, 0);
    const auto old = readOutput(out);
    ASSERT_EQ(old.frames.size(), 3u);
    ASSERT_EQ(zantrel({"-continue", "-save", out, "10", "2"}).status, 0);
    const auto continued = readOutput(out);
    ASSERT_EQ(continued.frames.size(), 5u);

    // The same model with the last frame's positions (list order c, b, a) and seed 7 + 3.
    const auto& last = old.frames[2].positionLines;
    const std::string restart =
        "structure {\n"
        "  time_step 1e-09\n"
        "  random_force 2.8e-11\n"
        "  mass_damping 4.4e+09\n"
        "  mass_radius 4.5e-09\n"
        "  collision_spring_constant 0.05\n"
        "  random_number_seed 10\n"
        "  mass a 3.4e-20 " +
        last[2] +
        " 2\n"
        "  mass b 3.4e-20 " +
        last[1] +
        " 3\n"
        "  mass c 3.4e-20 " +
        last[0] +
        " 4\n"
        "  spring a b 1e-08 0.2\n"
        "  spring b c 1e-08 0.2\n"
        "  hinge a b c 4e-12\n"
        "}\n";
    const std::string restartFile = dir + "/restart.cfg";
    const std::string fresh = dir + "/fresh.txt";
    writeFile(restartFile, restart);
    ASSERT_EQ(zantrel({"-save", fresh, "10", "2", restartFile}).status, 0);
    const auto rerun = readOutput(fresh);
    ASSERT_EQ(rerun.frames.size(), 3u);

    for (int k = 1; k <= 2; ++k) {
        const auto& a = continued.frames[2 + k].positions;
        const auto& b = rerun.frames[k].positions;
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 3u);
        for (int m = 0; m < 3; ++m) {
            for (int c = 0; c < 3; ++c) {
                // Six printed digits on coordinates of order 1e-8.
                EXPECT_NEAR(a[m][c], b[m][c], 1e-13) << "frame " << k << " mass " << m;
            }
        }
    }
}

// A killed or disk-full run leaves a cut last frame or rubbish after it: continuing refuses, says
// how many frames are whole, and leaves the file as it was.
TEST_F(RunModes, ContinueRefusesADamagedEndAndLeavesTheFileAlone) {
    ASSERT_EQ(zantrel({"-save", out, "2", "2", structure}).status, 0);
    const std::string good = readFile(out);
    const std::string lastTime = "Time " + g(simTime(4, 1e-9f));
    const size_t lastTimeAt = good.rfind(lastTime);
    ASSERT_NE(lastTimeAt, std::string::npos);
    const std::string coordinates = "Old coordinates improperly read.",
                      time = "Line with time was improperly read.";
    const struct {
        const char* what;
        std::string text;
        std::string message;
        int complete;
    } cases[] = {
        {"cut inside the last number", good.substr(0, good.size() - 4), coordinates, 2},
        {"final line end missing", good.substr(0, good.size() - 1), coordinates, 2},
        {"cut inside a time line", good + "\nTim", coordinates, 3},
        {"NUL bytes after the last frame", good + std::string(1 << 20, '\0'), coordinates, 3},
        {"last time nan", std::string(good).replace(lastTimeAt, lastTime.size(), "Time nan"), time, 2},
        {"last time inf", std::string(good).replace(lastTimeAt, lastTime.size(), "Time inf"), time, 2},
        // Finite as a double, but the run would take it as an infinite float.
        {"last time beyond single precision", std::string(good).replace(lastTimeAt, lastTime.size(), "Time 1e39"),
         time, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(out, c.text);
        const auto r = zantrel({"-continue", "-save", out, "2", "1"});
        EXPECT_EQ(r.status, 250);
        EXPECT_NE(r.err.find("parse_continue: " + c.message + "\nparse_continue: The file holds " +
                             std::to_string(c.complete) +
                             " complete frames before the damage.\nCannot parse " + out + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(out), c.text);
    }
}

// White space after the last frame is allowed, but the next frame's separator must follow that
// frame directly, or readers would take an empty line for a time line.
TEST_F(RunModes, ContinueCutsWhiteSpaceAfterTheLastFrameBeforeAppending) {
    ASSERT_EQ(zantrel({"-save", out, "2", "1", structure}).status, 0);
    const std::string good = readFile(out);
    writeFile(out, good + "\n \t\n");
    const auto r = zantrel({"-continue", "-save", out, "2", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = readFile(out);
    EXPECT_EQ(after.compare(0, good.size() + 6, good + "\nTime "), 0) << after.substr(good.size());
    EXPECT_EQ(readOutput(out).frames.size(), 3u);
}

// Coincident masses joined by a spring with derived constants: an infinite spring constant.
const std::string kCoincident =
    "structure {\n  time_step 1e-09\n  random_force 2.8e-11\n  mass_damping 4.4e+09\n"
    "  mass a 3.4e-20 0 0 0\n  mass b 3.4e-20 0 0 0\n  spring a b\n}\n";

// A linear system that is not finite (an infinite constant, a zero mass) is said once, with its
// step, and ends the run as a divergence does: status 1, the frames before it kept, no
// iteration-limit reports. The file continues from its last frame, and diverges there again
// without writing.
TEST_F(RunModes, DivergedRunStopsAtTheStepWhoseSystemIsNotFinite) {
    std::string zeroMass = kTrimer;
    zeroMass.replace(zeroMass.find("mass b 3.4e-20"), 14, "mass b 0");
    const std::string diverged =
        "The simulation diverged: the linear system of step 1 is not finite (overflow, or a zero or "
        "non-finite mass or constant).";
    for (const std::string& model : {kCoincident, zeroMass}) {
        SCOPED_TRACE(model);
        writeFile(structure, model);
        const auto r = zantrel({"-save", out, "2", "3", structure});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(linesStartingWith(r.err, "The simulation diverged: "), std::vector<std::string>{diverged})
            << r.err;
        EXPECT_EQ(r.err.find("onjugate gradient"), std::string::npos) << r.err;
        const auto output = readOutput(out);
        ASSERT_EQ(output.frames.size(), 1u);
        EXPECT_EQ(output.frames[0].timeLine, "Time 0");
        EXPECT_TRUE(linesStartingWith(r.out, "Saving at simulation time").empty());

        const std::string before = readFile(out);
        const auto again = zantrel({"-continue", "-save", out, "2", "3"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(linesStartingWith(again.err, "The simulation diverged: "),
                  std::vector<std::string>{diverged})
            << again.err;
        EXPECT_EQ(readFile(out), before);
    }
}

// A time step that the system takes (a heavy mass: dt / m is 1) but whose product with the step
// count overflows single precision at step 4: frames up to 3e+38 s, then the run stops as a
// diverged one does, never writing a time that is not finite.
TEST_F(RunModes, RunStopsBeforeAFrameWhoseTimeIsNotFinite) {
    writeFile(structure,
              "structure {\n  time_step 1e38\n  random_force 0\n  mass_damping 0\n  mass a 1e38 0 0 0\n}\n");
    const auto r = zantrel({"-save", out, "1", "5", structure});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The simulation time of frame 5 is beyond the single-precision range; the frame was not "
                     "written.\n");
    std::vector<std::string> times;
    for (const auto& frame : readOutput(out).frames)
        times.push_back(frame.timeLine);
    EXPECT_EQ(times, (std::vector<std::string>{"Time 0", "Time 1e+38", "Time 2e+38", "Time 3e+38"}));
}

// A run that fails before its first frame is ready, whatever the cause, leaves an old output byte
// for byte as it was, and creates none where there was none.
TEST_F(RunModes, FailureBeforeTheFirstFrameLeavesTheOutputAsItWas) {
    ASSERT_EQ(zantrel({"-save", out, "2", "1", structure}).status, 0);
    const std::string old = readFile(out);
    const auto withLine = [](const std::string& from, const std::string& to) {
        std::string text = kTrimer;
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        const char* what;
        std::string model;
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {"a position written nan",
         withLine("1e-08 0 0 3", "nan 0 0 3"),
         {},
         252,
         "parse_structure_from_file: Bad mass line:   mass b 3.4e-20 nan 0 0 3\n"},
        {"a time step that overflows",
         withLine("time_step 1e-09", "time_step 1e999"),
         {},
         252,
         "parse_structure_from_file: Bad time_step line:   time_step 1e999\n"},
        {"a position beyond single precision",
         withLine("1e-08 0 0 3", "1e39 0 0 3"),
         {},
         1,
         "The initial state holds a position beyond the single-precision range; nothing was written.\n"},
        {"an undefined scheme", kTrimer, {"-accelerate", "3"}, 255, "Collision scheme 3 is undefined\n"},
        {"no kernel files", kTrimer, {"-openCL_dir", dir}, 255, "Could not construct simulator.\n"},
        {"a relaxation that diverges",
         withLine("mass a 3.4e-20", "mass a 0"),
         {"-relax", "1", "5"},
         1,
         "The simulation diverged: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(structure, c.model);
        std::vector<std::string> args = c.options;
        for (const std::string& a :
             {std::string("-save"), out, std::string("2"), std::string("1"), structure})
            args.push_back(a);
        writeFile(out, old);
        const auto r = zantrel(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(out), old);
        ASSERT_EQ(std::remove(out.c_str()), 0);
        EXPECT_EQ(zantrel(args).status, c.status);
        EXPECT_FALSE(testutil::fileExists(out));
    }
}

// A model the device memory cannot hold is refused before any buffer, with what it needs and
// what the device has; PoCL would otherwise abort inside its buffer migration.
TEST_F(RunModes, ModelBeyondTheDeviceMemoryIsRefusedWithBothFiguresAndOneThatFitsRuns) {
    // 800,000 free beads with collisions need more than the 1 GiB the limit leaves the device
    // (PoCL reports the limit but does not hold to it). No saves: a run that got through would
    // end after its initial frame.
    std::string beads = "structure {\n  time_step 1e-09\n  random_force 2.8e-11\n  mass_damping 4.4e+09\n";
    for (int i = 0; i < 800000; ++i)
        beads += "  mass " + std::to_string(i) + " 3.4e-20 0 0 0\n";
    writeFile(structure, beads + "}\n");
    writeFile(out, "old\n");
    const auto r = testutil::run({"/usr/bin/env", "POCL_MEMORY_LIMIT=1", testutil::program("Zantrel"), "-CPU",
                                  "-accelerate", "0", "-save", out, "0", "0", structure});
    EXPECT_EQ(r.status, 255) << r.err;
    unsigned long long masses = 0, need = 0, largest = 0, has = 0, most = 0;
    const auto said = linesStartingWith(r.err, "zantroSim::zantroSim(): The model of ");
    ASSERT_EQ(said.size(), 1u) << r.err;
    ASSERT_EQ(
        std::sscanf(said[0].c_str(),
                    "zantroSim::zantroSim(): The model of %llu masses needs at least %llu bytes of device "
                    "memory, in buffers of up to %llu bytes; the device has %llu bytes, in buffers of up "
                    "to %llu bytes.",
                    &masses, &need, &largest, &has, &most),
        5)
        << said[0];
    EXPECT_EQ(masses, 800000u);
    EXPECT_EQ(has, 1ull << 30);
    EXPECT_GT(need, has);
    EXPECT_NE(r.err.find("Could not construct simulator.\n"), std::string::npos);
    EXPECT_EQ(readFile(out), "old\n");

    // Without a collision Jacobian (scheme 1 is explicit) the same model fits, and runs.
    const auto fits = testutil::run({"/usr/bin/env", "POCL_MEMORY_LIMIT=1", testutil::program("Zantrel"),
                                     "-CPU", "-accelerate", "1", "-save", out, "0", "0", structure});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(linesStartingWith(readFile(out), "Time ").size(), 1u);
}

// A 3 um chain at a 2 us step: conjugate gradient stops at its iteration limit. One warning, the
// count at the end, and the run still succeeds with every frame; a run that converges says nothing.
TEST_F(RunModes, SolvesStoppedAtTheIterationLimitAreReportedOnce) {
    const auto quiet = zantrel({"-save", out, "2", "2", structure});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("onjugate gradient"), std::string::npos) << quiet.err;

    const auto generated = testutil::run(
        {testutil::program("genstrand"), "-chain_length", "3", "-time_step", "2000", structure});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const auto r = zantrel({"-accelerate", "-1", "-save", out, "2", "2", structure});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readOutput(out).frames.size(), 3u);
    const auto warnings =
        linesStartingWith(r.err, "Warning: conjugate gradient stopped at its iteration limit in step ");
    ASSERT_EQ(warnings.size(), 1u) << r.err;
    EXPECT_NE(warnings[0].find(" with relative residual "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("; the time step may be too large for the model."), std::string::npos);
    const auto counts = linesStartingWith(r.err, "Conjugate gradient stopped at its iteration limit in ");
    ASSERT_EQ(counts.size(), 1u) << r.err;
    int stopped = 0, steps = 0;
    ASSERT_EQ(
        std::sscanf(counts[0].c_str(), "Conjugate gradient stopped at its iteration limit in %d of %d steps.",
                    &stopped, &steps),
        2)
        << counts[0];
    EXPECT_GE(stopped, 1);
    EXPECT_EQ(steps, 4);
}

// Memory that runs out while the structure is read is a failed read, not a crash.
TEST_F(RunModes, EndlessStructureFileRunsOutOfMemoryAndFailsToParse) {
    const std::vector<std::vector<std::string>> runs = {{"-save", out, "1", "1", "/dev/zero"},
                                                        {"-continue", "-save", "/dev/zero", "1", "1"}};
    for (const auto& args : runs) {
        std::string command = "ulimit -v 400000; exec '" + testutil::program("Zantrel") + "' -CPU";
        for (const std::string& a : args)
            command += " '" + a + "'";
        const auto r = testutil::run({"/bin/sh", "-c", command});
        EXPECT_EQ(r.status, 252) << r.err;
        EXPECT_NE(r.err.find("Cannot allocate memory\nCannot parse /dev/zero\n"), std::string::npos) << r.err;
    }
}

TEST_F(RunModes, ProfileBelowTenStepsPrintsEveryStateAndLeavesTheFileAlone) {
    writeFile(out, "keep\n");
    const auto r = zantrel({"-profile", "3", "-save", out, "5", "5", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), "keep\n");
    EXPECT_EQ(linesStartingWith(r.out, "Step "),
              (std::vector<std::string>{"Step 1...", "Step 2...", "Step 3..."}));
    // Each state dump names every force and ends with the velocities and positions.
    EXPECT_EQ(linesStartingWith(r.out, "Force Mass Damping").size(), 3u);
    EXPECT_EQ(linesStartingWith(r.out, "Force Brownian (GPU)").size(), 3u);
    EXPECT_EQ(linesStartingWith(r.out, "Velocity").size(), 3u);
    EXPECT_EQ(linesStartingWith(r.out, "Time "),
              (std::vector<std::string>{"Time 1e-09", "Time 2e-09", "Time 3e-09",
                                        "Time steps with collisions: 0 (0 percent of time steps)"}));

    const std::vector<std::string> all = lines(r.out);
    size_t first = 0;
    while (first < all.size() && all[first].rfind("Performed ", 0) != 0)
        ++first;
    ASSERT_LT(first + 14, all.size() + 1) << r.out;
    const std::vector<std::string> report(all.begin() + first, all.end());
    ASSERT_EQ(report.size(), 14u) << r.out;
    EXPECT_EQ(report[0], "Performed 3 time steps of 1e-09 units each");
    EXPECT_EQ(report[1], "");
    EXPECT_EQ(report[2], "Maximum forces reached in 3 time steps:");
    const char* names[] = {"Damping: ", "Spring: ", "Hinge: ", "Collision: ", "Brownian: ", "Total: "};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(report[3 + i].rfind(names[i], 0), 0u) << report[3 + i];
    EXPECT_GT(std::stod(report[7].substr(10)), 0.0);  // the thermal force is never zero
    EXPECT_EQ(report[9], "");
    EXPECT_EQ(report[10].rfind("Maximum velocity reached: ", 0), 0u);
    const double speed = std::stod(report[10].substr(26));
    EXPECT_GT(speed, 0.0);
    ASSERT_EQ(report[11].rfind("This corresponds to a maximum displacement of ", 0), 0u);
    EXPECT_NEAR(std::stod(report[11].substr(46)), speed * 1e-9, speed * 1e-14);
    EXPECT_EQ(report[12], "");
    EXPECT_EQ(report[13], "Time steps with collisions: 0 (0 percent of time steps)");
}

// The profile stops at the first step that leaves a NaN: it names the force, prints
// "NAN detected!" and no report, and the run still ends with status 0.
TEST_F(RunModes, ProfileStopsAtANaNWithoutItsReport) {
    writeFile(structure, kCoincident);
    writeFile(out, "keep\n");
    const auto r = zantrel({"-profile", "5", "-save", out, "1", "1", structure});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "Step "), std::vector<std::string>{"Step 1..."});
    EXPECT_EQ(linesStartingWith(r.out, "NAN detected!").size(), 1u) << r.out;
    EXPECT_TRUE(linesStartingWith(r.out, "Performed ").empty()) << r.out;
    EXPECT_NE(r.err.find("springs NAN\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out), "keep\n");
}

// A profile runs from the state the other options give: continued, from the old file's last
// frame with the raised seed and its times going on, the file untouched; relaxed, with the relax
// step and no file written.
TEST_F(RunModes, ProfileRunsFromAContinuedOrRelaxedState) {
    ASSERT_EQ(zantrel({"-save", out, "5", "2", structure}).status, 0);
    const std::string before = readFile(out);
    const auto old = readOutput(out);
    const double start = static_cast<float>(old.frames[2].time);

    const auto continued = zantrel({"-continue", "-profile", "2", "-save", out, "1", "1"});
    ASSERT_EQ(continued.status, 0) << continued.err;
    EXPECT_EQ(readFile(out), before);
    EXPECT_EQ(linesStartingWith(continued.out, "Random number seed"),
              std::vector<std::string>{"Random number seed 10"});
    // Each step's state ends with the positions at the step's time.
    const auto times = linesStartingWith(continued.out, "Time ");
    ASSERT_EQ(times.size(), 3u) << continued.out;
    EXPECT_EQ(times[0], "Time " + g(simTime(1, 1e-9f, start)));
    EXPECT_EQ(times[1], "Time " + g(simTime(2, 1e-9f, start)));
    EXPECT_TRUE(linesStartingWith(continued.out, "Continuing from").empty());

    const std::string fresh = dir + "/relaxed.txt";
    const auto relaxed =
        zantrel({"-relax", "0.5", "4", "-profile", "2", "-save", fresh, "1", "1", structure});
    ASSERT_EQ(relaxed.status, 0) << relaxed.err;
    EXPECT_FALSE(testutil::fileExists(fresh));
    EXPECT_EQ(linesStartingWith(relaxed.out, "Performed "),
              std::vector<std::string>{"Performed 2 time steps of 5e-10 units each"});
    EXPECT_EQ(linesStartingWith(relaxed.out, "Time ").front(), "Time " + g(simTime(1, 5e-10f)));
}

TEST_F(RunModes, RandomProfileOfIntegersWritesFourSignedWordsPerMassAndPass) {
    writeFile(out, "old content\n");
    const auto r = zantrel({"-profileRandom", out, "0", "3", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> words = lines(readFile(out));
    ASSERT_EQ(words.size(), 4u * 3u * 3u);
    bool negative = false;
    for (const std::string& w : words) {
        size_t used = 0;
        const long long value = std::stoll(w, &used);
        EXPECT_EQ(used, w.size()) << w;
        EXPECT_GE(value, -2147483648LL);
        EXPECT_LE(value, 2147483647LL);
        negative = negative || value < 0;
    }
    EXPECT_TRUE(negative) << "words of 2^31 and above print as negative numbers";
    EXPECT_EQ(linesStartingWith(r.out, "Saving random integers").size(), 1u);
    EXPECT_EQ(linesStartingWith(r.out, "Simulated "),
              std::vector<std::string>{"Simulated 0 steps out of 3, 0 percent complete."});
    EXPECT_EQ(lines(r.out).back(), "Finished profiling random numbers, saved to " + out);
}

// Only the mode word "0" asks for integers: "1" and "00" give normally distributed forces.
TEST_F(RunModes, RandomProfileOfForcesWritesOneBlockPerPass) {
    for (const char* mode : {"1", "00"}) {
        SCOPED_TRACE(mode);
        const auto r = zantrel({"-profileRandom", out, mode, "2", structure});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> file = lines(readFile(out));
        ASSERT_EQ(file.size(), 2u * 4u);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(file[4 * pass], "Force Brownian (GPU)");
            for (int m = 1; m <= 3; ++m) {
                double x, y, z;
                char rest;
                EXPECT_EQ(std::sscanf(file[4 * pass + m].c_str(), "%lg %lg %lg%c", &x, &y, &z, &rest), 3)
                    << file[4 * pass + m];
            }
        }
        EXPECT_NE(file[1], file[5]) << "each pass draws new numbers";
        EXPECT_EQ(linesStartingWith(r.out, "Saving normally distributed random variables").size(), 1u);
        EXPECT_EQ(lines(r.out).back(), "Finished profiling random numbers, saved to " + out);
    }
}

// Every exit status of the run modes, each with its message.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@S" the structure file, "@O" the output file, "@D" the directory
    std::string fileContent;        // written to @O first when not empty
    int status;                     // as the shell sees it
    std::string message;            // expected in standard error
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RunModeFailures : public RunModes, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunModeFailures, EndWithTheirStatusAndMessage) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "@S")
            args.push_back(structure);
        else if (a == "@O")
            args.push_back(out);
        else if (a.rfind("@D", 0) == 0)
            args.push_back(dir + a.substr(2));
        else
            args.push_back(a);
    }
    if (!c.fileContent.empty()) writeFile(out, c.fileContent);
    const auto r = zantrel(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string message = c.message;
    for (size_t at; (at = message.find("@D")) != std::string::npos;)
        message.replace(at, 2, dir);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

const std::string kWithoutTimeStep = "structure {\n  mass a 1 0 0 0\n}\n";
const std::string kTruncated =
    "meta collision_scheme 1\n" + kTrimer + "\nMassColors\n4\n3\n2\n\nTime 0\n2e-08 0 0\n1e-08 0 0\n";

INSTANTIATE_TEST_SUITE_P(
    Statuses, RunModeFailures,
    ::testing::Values(
        FailureCase{"MissingStructureFile",
                    {"@D/none.cfg"},
                    "",
                    253,
                    "Could not open configuration file '@D/none.cfg' for reading: No such file"},
        FailureCase{"ContinueWithoutOutputFile",
                    {"-continue", "-save", "@D/none.txt", "1", "1"},
                    "",
                    253,
                    "Could not open configuration file '@D/none.txt' for reading: "},
        FailureCase{"NoTimeStep",
                    {"@O"},
                    kWithoutTimeStep,
                    252,
                    "parse_structure_from_file: Time step not specified in file.\nCannot parse @D/out.txt\n"},
        FailureCase{"ContinueWithoutMetadata",
                    {"-continue", "-save", "@O", "1", "1"},
                    kTrimer.substr(kTrimer.find("structure")),
                    246,
                    "Did not find collision scheme in metadata during -continue\n"},
        FailureCase{"ContinueWithoutSchemeLine",
                    {"-continue", "-save", "@O", "1", "1"},
                    kTrimer,
                    245,
                    "Could not parse collision scheme from metadata during -continue\n"},
        FailureCase{"ContinueFromTruncatedFrame",
                    {"-continue", "-save", "@O", "1", "1"},
                    kTruncated,
                    250,
                    "parse_continue: Old coordinates improperly read.\n"
                    "parse_continue: The file holds 0 complete frames before the damage.\n"
                    "Cannot parse @D/out.txt\n"},
        FailureCase{"StructureFileIsADirectory",
                    {"@D"},
                    "",
                    252,
                    "Could not read configuration file '@D': Is a directory\nCannot parse @D\n"},
        FailureCase{"ContinueFromADirectory",
                    {"-continue", "-save", "@D", "1", "1"},
                    "",
                    252,
                    "parse_structure_from_file: Could not read the file: Is a directory\nCannot parse @D\n"},
        FailureCase{"UndefinedScheme",
                    {"-accelerate", "3", "@S"},
                    "",
                    255,
                    "Collision scheme 3 is undefined\nCould not construct simulator.\n"},
        FailureCase{"NoKernelFiles",
                    {"-openCL_dir", "@D", "@S"},
                    "",
                    255,
                    "for kernel functions.\nCould not construct simulator.\n"},
        FailureCase{
            "NonexistentDevice",
            {"-CPU", "-GPU", "-1", "-CPU", "@S"},
            "",
            255,
            "zantroSim::initializeOpenCL(): Requested nonexistent device\n"
            "zantroSim::zantroSim(): Could not open requested device\nCould not construct simulator.\n"},
        FailureCase{"OutputDirectoryMissing",
                    {"-save", "@D/no/out.txt", "1", "1", "@S"},
                    "",
                    255,
                    "Could not open @D/no/out.txt\nNo such file or directory\n"},
        FailureCase{"HeaderWriteFails",
                    {"-save", "/dev/full", "1", "1", "@S"},
                    "",
                    255,
                    "Could not write the header of /dev/full: No space left on device"},
        FailureCase{
            "OutputIsTheStructureFile", {"-save", "@S", "1", "1", "@S"}, "", 255, "is the structure file"},
        FailureCase{"RandomProfileIsTheStructureFile",
                    {"-profileRandom", "@D/./trimer.cfg", "0", "2", "@S"},
                    "",
                    255,
                    "is the structure file"},
        FailureCase{"ProfileTogetherWithRandomProfile",
                    {"-profile", "5", "-profileRandom", "@O", "0", "7", "@S"},
                    "",
                    234,
                    "Please profile simulation and randomness separately...\n"},
        FailureCase{"ContinueTogetherWithRandomProfile",
                    {"-continue", "-profileRandom", "@O", "0", "7"},
                    "",
                    255,
                    "Usage: "},
        FailureCase{"RandomProfileFileUnwritable",
                    {"-profileRandom", "@D/no/r.txt", "0", "2", "@S"},
                    "",
                    1,
                    "ERROR: Unable to open @D/no/r.txt.\nNo such file or directory\n"},
        FailureCase{"ForceRandomProfileFileUnwritable",
                    {"-profileRandom", "@D/no/r.txt", "1", "2", "@S"},
                    "",
                    1,
                    "ERROR: Unable to open @D/no/r.txt.\nNo such file or directory\n"},
        FailureCase{"RandomProfileOnFullDisk",
                    {"-profileRandom", "/dev/full", "0", "2", "@S"},
                    "",
                    1,
                    "ERROR: Could not write /dev/full.\nNo space left on device\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(RunModes, RefusedOutputLeavesTheStructureFileIntact) {
    const std::string link = dir + "/link.cfg";
    ASSERT_EQ(symlink(structure.c_str(), link.c_str()), 0);
    const auto refuse = [&](const std::string& target) {
        const auto r = zantrel({"-save", target, "1", "1", structure});
        EXPECT_EQ(r.status, 255) << target;
        EXPECT_NE(r.err.find("is the structure file"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(structure), kTrimer);
    };
    for (const std::string& target : {structure, link})
        refuse(target);
    // Told as the structure file even when it could not be opened for writing.
    const unwritableFile readOnly(structure);
    if (readOnly.made) refuse(structure);
}

TEST_F(RunModes, ContinueTogetherWithRandomProfileIsRefusedBeforeAnything) {
    ASSERT_EQ(zantrel({"-save", out, "1", "1", structure}).status, 0);
    const std::string before = readFile(out);
    const auto r = zantrel({"-continue", "-profileRandom", out, "1", "2"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Either -continue or -profileRandom, not both...\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out), before);
}

// A frame that cannot be written ends the run with status 1 at once, after the frames before it.
TEST_F(RunModes, FailedFrameEndsTheRunWithStatusOne) {
    // 2000 free beads make frames of about 75 KiB: a file size limit of 16 MiB stops the frames
    // after some two hundred. An unlimited run first fills the kernel cache, whose compiler
    // files would otherwise meet the limit too.
    std::string beads = "structure {\n  time_step 1e-09\n  random_force 2.8e-11\n  mass_damping 4.4e+09\n";
    for (int i = 0; i < 2000; ++i)
        beads += "  mass " + std::to_string(i) + " 3.4e-20 0 0 0\n";
    writeFile(structure, beads + "}\n");
    ASSERT_EQ(zantrel({"-accelerate", "-1", "-save", out, "1", "1", structure}).status, 0);
    const std::string command = "trap '' XFSZ; ulimit -f 32768; exec '" + testutil::program("Zantrel") +
                                "' -CPU -accelerate -1 -save '" + out + "' 1 100000 '" + structure + "'";
    const auto r = testutil::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Could not write " + out + "."), std::string::npos) << r.err;
    const auto saved = linesStartingWith(r.out, "Saving at simulation time");
    EXPECT_GT(saved.size(), 10u);
    EXPECT_LT(saved.size(), 400u);
    // Every frame that was reported is complete in the file.
    const auto output = readOutput(out);
    ASSERT_GE(output.frames.size(), saved.size() + 1);
    for (size_t k = 0; k <= saved.size(); ++k)
        EXPECT_EQ(output.frames[k].positions.size(), 2000u) << k;
}

// Ends a child process when the test leaves its scope, early failures included.
struct childKiller {
    pid_t pid;
    ~childKiller() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
    }
};

// The output belongs to its run: frames go on into the file the run opened after it is renamed
// (no headerless file under the old name), and a second run on it is refused at start, new,
// continued or a random-number profile, without a change to it. The lock goes with the process: a killed run
// leaves none.
TEST_F(RunModes, OutputBelongsToItsRunUntilTheRunEnds) {
    setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
    const std::string program = testutil::program("Zantrel");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program.c_str(), program.c_str(), "-CPU", "-save", out.c_str(), "1", "100000000",
              structure.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    childKiller child{pid};
    const auto frames = [](const std::string& path) {
        return testutil::fileExists(path) ? linesStartingWith(readFile(path), "Time ").size() : 0u;
    };
    const auto waitFor = [&](const std::string& path, size_t count) {
        for (int i = 0; i < 1200 && frames(path) < count; ++i)
            usleep(50000);
        return frames(path) >= count;
    };
    const std::string moved = dir + "/moved.txt";
    EXPECT_TRUE(waitFor(out, 2));
    ASSERT_EQ(std::rename(out.c_str(), moved.c_str()), 0);
    const size_t before = frames(moved);
    const std::string busy = "Output file " + moved + " is in use by another run; refusing to write it.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-save", moved, "1", "1", structure},
          std::vector<std::string>{"-continue", "-save", moved, "1", "1"},
          std::vector<std::string>{"-profileRandom", moved, "0", "2", structure}}) {
        const auto r = zantrel(args);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(busy), std::string::npos) << r.err;
        EXPECT_TRUE(linesStartingWith(r.out, "Random number seed").empty()) << "refused before it starts";
    }
    EXPECT_TRUE(waitFor(moved, before + 3));
    child.stop();

    EXPECT_FALSE(testutil::fileExists(out));
    const auto output = readOutput(moved);
    ASSERT_GE(output.frames.size(), before + 3);
    EXPECT_EQ(output.header[0], "meta collision_scheme 1");
    for (const auto& frame : output.frames)
        EXPECT_EQ(frame.positions.size(), 3u) << frame.timeLine;
    const auto continued = zantrel({"-continue", "-save", moved, "1", "1"});
    EXPECT_EQ(continued.status, 0) << continued.err;
}

// -continue opens its output for appending before anything else: an output it cannot write is
// refused before the last frame is read and before any step, with the save's message and reason.
TEST_F(RunModes, ContinueOnAnOutputItCannotWriteIsRefusedAtStart) {
    ASSERT_EQ(zantrel({"-save", out, "1", "1", structure}).status, 0);
    const std::string before = readFile(out);
    const unwritableFile locked(out);
    if (!locked.made) GTEST_SKIP() << "no way to make a file unwritable here";
    const auto r = zantrel({"-continue", "-save", out, "1", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Unable to open " + out + ".\n"), std::string::npos) << r.err;
    EXPECT_TRUE(linesStartingWith(r.out, "Random number seed").empty()) << r.out;
    EXPECT_TRUE(linesStartingWith(r.out, "Continuing from").empty()) << r.out;
    EXPECT_EQ(readFile(out), before);
}

// Zantrel with the file faults of the preloaded fixture on `path`; `faults` are its NAME=value
// settings.
testutil::ProcessResult zantrelWithFaults(const std::string& path, const std::vector<std::string>& faults,
                                          const std::vector<std::string>& args) {
    setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + ZANTRO_FILE_FAULTS,
                                     "ZANTRO_FAULT_PATH=" + path};
    argv.insert(argv.end(), faults.begin(), faults.end());
    argv.push_back(testutil::program("Zantrel"));
    argv.push_back("-CPU");
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::run(argv);
}

// A write error that only the close reports (as on a network file system) fails the run with the
// save's message, the reason and status, in every mode that writes the output.
TEST_F(RunModes, FailedCloseOfTheOutputFailsTheRun) {
    const std::string close = "ZANTRO_FAULT_CLOSE=" + std::to_string(EIO);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-save", out, "1", "1", structure},
          std::vector<std::string>{"-continue", "-save", out, "1", "1"},
          std::vector<std::string>{"-profileRandom", out, "0", "1", structure}}) {
        SCOPED_TRACE(args[0]);
        if (args[0] == "-continue") {
            ASSERT_EQ(zantrel({"-save", out, "1", "1", structure}).status, 0);
        }
        const auto r = zantrelWithFaults(out, {close}, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Could not write " + out + ".\n" + std::strerror(EIO) + "\n");
    }
}

// A file system without locks: one warning, and the run goes on unguarded.
TEST_F(RunModes, OutputThatCannotBeLockedIsWrittenAfterAWarning) {
    for (const int error : {ENOLCK, EINVAL}) {
        SCOPED_TRACE(error);
        const std::string fault = "ZANTRO_FAULT_FLOCK=" + std::to_string(error);
        const std::string warning = "Warning: output file " + out + " cannot be locked (" + std::strerror(error) +
                                    "); it is not protected against a second run.\n";
        std::remove(out.c_str());
        const auto fresh = zantrelWithFaults(out, {fault}, {"-save", out, "1", "1", structure});
        EXPECT_EQ(fresh.status, 0);
        EXPECT_EQ(fresh.err, warning);
        const auto continued = zantrelWithFaults(out, {fault}, {"-continue", "-save", out, "1", "1"});
        EXPECT_EQ(continued.status, 0);
        EXPECT_EQ(continued.err, warning);
        EXPECT_EQ(readOutput(out).frames.size(), 3u);
    }
}

// -continue reads the structure and the last frame through the descriptor it locks: a file put
// in the output's place after the lock is neither read nor written.
TEST_F(RunModes, ContinueReadsTheFileItLocked) {
    const std::string other = dir + "/other.txt", moved = dir + "/moved.txt";
    ASSERT_EQ(zantrel({"-save", other, "1", "0", structure}).status, 0);
    ASSERT_EQ(zantrel({"-save", out, "3", "2", structure}).status, 0);
    const std::string otherText = readFile(other);
    const auto r = zantrelWithFaults(
        out, {"ZANTRO_FAULT_LOCK_MOVE_TO=" + moved, "ZANTRO_FAULT_LOCK_MOVE_IN=" + other},
        {"-continue", "-save", out, "3", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), otherText);
    // The seed is raised by the locked file's three frames, the run goes on from its last time.
    EXPECT_EQ(linesStartingWith(r.out, "Random number seed"), std::vector<std::string>{"Random number seed 10"});
    const auto output = readOutput(moved);
    ASSERT_EQ(output.frames.size(), 4u);
    EXPECT_EQ(output.frames[3].timeLine, "Time " + g(simTime(3, 1e-9f, simTime(6, 1e-9f))));
}

// The progress lines reach a log file as they are printed: a run killed after writing frames has
// reported them. The output file is a FIFO, so the test knows how far the run got.
TEST_F(RunModes, KilledRunHasReportedTheFramesItWrote) {
    const std::string log = dir + "/log.txt";
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
    const std::string program = testutil::program("Zantrel");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        execl(program.c_str(), program.c_str(), "-CPU", "-save", out.c_str(), "1", "1000", structure.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    childKiller child{pid};
    // Until the initial frame and two saved frames have arrived; each frame is flushed whole. A
    // run that never writes would leave the test waiting: the alarm ends it instead.
    alarm(120);
    const int fd = open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string received;
    char buffer[4096];
    ssize_t got;
    auto timeLines = [&] { return linesStartingWith(received, "Time ").size(); };
    while (timeLines() < 3 && (got = read(fd, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<size_t>(got));
    alarm(0);
    child.stop();
    close(fd);
    ASSERT_GE(timeLines(), 3u) << received;
    const std::string text = readFile(log);
    EXPECT_EQ(linesStartingWith(text, "Saving initial state at simulation time").size(), 1u) << text;
    EXPECT_GE(linesStartingWith(text, "Saving at simulation time").size(), 1u) << text;
}

}  // namespace

// driftcheck: usage, the default diffusion test, its fixed outcomes, and the parameter sweep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "physicalParameters.h"
#include "testutil.h"
#include "verifyBeadDiffusion.h"

namespace {

using testutil::lines;
using testutil::program;
using testutil::run;

testutil::ProcessResult driftcheck(std::vector<std::string> args) {
    args.insert(args.begin(), program("driftcheck"));
    return run(args);
}

TEST(DriftcheckUsage, RefusedCommandLinesPrintTheUsageText) {
    const std::vector<std::vector<std::string>> cases = {
        {"-help"},
        {"-CPU", "-repeat"},
        {"-CPU", "-node_separation", "1"},
        {"-CPU", "-num_masses", "0"},
        {"-CPU", "-num_masses", "-3"},
    };
    for (const auto& c : cases) {
        auto r = driftcheck(c);
        EXPECT_EQ(r.status, 255) << c.back();
        EXPECT_EQ(r.out, "");
        auto text = lines(r.err);
        ASSERT_EQ(text.size(), 14u) << c.back();
        EXPECT_EQ(text[0], "Usage: " + program("driftcheck") +
                               " [-verbose] [-CPU] [-num_masses N] [-mass_separation_microns S] "
                               "[-viscosity_centiPoise] [-temperature_Celsius T] [-temperature_Kelvin T] "
                               "[-timestep_ns T] [-burst N] [-stride N] [-repeat N] [-openCL_dir directory] "
                               "[-seed S] [-check_range]");
        EXPECT_EQ(text[2], "       -num_masses: Use this many masses (default 5)");
        EXPECT_EQ(text[13],
                  "       -check_range: Check a range of parameters around the selected and print csv.");
    }
}

// More beads than memory holds: one message from the first bead that cannot be built.
TEST(DriftcheckDeathTest, TooManyBeadsForMemoryEndTheTestRunWithOneMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(4 << 20);
            std::exit(verifyBeadDiffusion(1000000, 1e-8, 1e-8, 3.4e-20, 4.4e9, 9e-9, 2.8e-11, 298.15, 1e-3, 0,
                                          42, "./", 10, 100, 1, false));
        },
        ::testing::ExitedWithCode(1),
        "^add_mass \\(cannot allocate more memory\\): Cannot allocate memory\n$");
}

TEST(DriftcheckRun, DefaultsPassOnTheCpu) {
    auto r = driftcheck({"-CPU"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Success!\n");
}

TEST(DriftcheckRun, VerboseEchoesTheDerivedParameters) {
    auto r = driftcheck({"-CPU", "-verbose", "-temperature_Kelvin", "300", "-repeat", "20"});
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out[0], "driftcheck version 01.00.00");
    EXPECT_EQ(out[1], "Mass = 3.38889e-20");
    EXPECT_EQ(out[2], "Temperature = 300 K");
    EXPECT_EQ(out[3], "Viscosity = 0.001 Pascal-seconds");
    EXPECT_EQ(out[6], "Time step = 9e-09 s");
    EXPECT_EQ(out[7].rfind("Bead 0 MSD: ", 0), 0u);
    EXPECT_EQ(r.status, 0);
}

TEST(DriftcheckRun, FixedFailures) {
    const std::vector<std::vector<std::string>> cases = {
        {"-CPU", "-stride", "0", "-repeat", "10"},      // no lag: expectation and displacement are 0
        {"-CPU", "-stride", "11", "-repeat", "10"},     // no sample pair
        {"-CPU", "-num_masses", "1", "-repeat", "10"},  // one bead cannot lie on both sides
        {"-CPU", "-stride", "-2", "-repeat", "10"},     // a negative lag reads nothing outside the samples
    };
    for (const auto& c : cases) {
        auto r = driftcheck(c);
        EXPECT_EQ(r.status, 3) << c[2] << " " << c[3];
        EXPECT_EQ(r.out, "Failure.\n");
    }
}

TEST(DriftcheckRun, FallsBackFromTheGpu) {
    auto r = driftcheck({"-repeat", "20"});
    EXPECT_NE(r.err.find("Could not open GPU simulator, trying to obtain a CPU-based one\n"),
              std::string::npos);
    EXPECT_EQ(r.status, 0);
}

TEST(DriftcheckSweep, RowsCoverTheGridAndCarryTheirOwnBeadParameters) {
    const double s = 1e-08, eta = 0.001, T = 298.15;
    for (double dt : {9e-09, 3e-09}) {  // 3 ns would lose a row to rounding by repeated multiplication
        auto rows = diffusionSweepRows(s, eta, dt, T);
        ASSERT_EQ(rows.size(), 81u);
        char first[128];
        snprintf(first, sizeof first, "%lg, %lg, %lg, %lg", rows[0].separation, rows[0].viscosity,
                 rows[0].timeStep, rows[0].temperature);
        if (dt == 9e-09) {
            EXPECT_STREQ(first, "1e-10, 1e-05, 9e-11, 198.15");
        }
        EXPECT_DOUBLE_EQ(rows[80].timeStep, dt * 100);
        for (const auto& row : rows) {
            EXPECT_EQ(row.mass, massOfDnaLength(row.separation));
            EXPECT_EQ(row.randomForce,
                      randomForceMagnitude(row.separation, row.temperature, row.viscosity, row.timeStep));
            EXPECT_EQ(row.damping, massDamping(row.viscosity, row.separation, row.mass));
        }
        // The centre row is the single test's own parameters.
        const auto& centre = rows[40];
        EXPECT_EQ(centre.separation, s);
        EXPECT_EQ(centre.timeStep, dt);
        EXPECT_EQ(centre.temperature, T);
        EXPECT_EQ(centre.randomForce, randomForceMagnitude(s, T, eta, dt));
    }
}

// The sweep is a map of where the model holds. Two things make a correct engine fail a row: beads
// that are not overdamped within a burst (inertial time m/gamma = 1/D not far below the burst
// time, so the displacement is still partly ballistic and falls short of Stokes-Einstein), and
// steps whose displacement is near the float resolution of the positions. Every other row passes.
TEST(DriftcheckSweep, OverdampedResolvedRowsPass) {
    const int burst = 10, beads = 40;
    auto r = driftcheck({"-CPU", "-check_range", "-num_masses", std::to_string(beads), "-repeat", "40",
                         "-burst", std::to_string(burst)});
    EXPECT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 82u);
    EXPECT_EQ(out[0], "Mass_sep_meters, Viscosity_Pas_sec, Time_step_sec, Temp_Kelvin, Success");
    const double kB = 1.3806488e-23, pi = 3.141592653589793;
    auto rows = diffusionSweepRows(1e-08, 0.001, 9e-09, 298.15);
    int held = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string& line = out[i + 1];
        const double burstOverInertial = burst * row.timeStep * row.damping;
        const double stepRms =
            std::sqrt(2 * kB * row.temperature * row.timeStep / (6 * pi * row.viscosity * row.separation));
        const double resolution = beads * row.separation * std::ldexp(1.0, -23);
        if (burstOverInertial > 100 && stepRms > 100 * resolution) {
            ++held;
            ASSERT_GE(line.size(), 3u);
            EXPECT_EQ(line.substr(line.size() - 3), ", Y") << line;
        }
    }
    EXPECT_EQ(held, 42);
}

// Sweep rows reach a pipe or log as they are printed: a reader sees the first row long before the
// sweep ends, and a sweep killed then has reported only the rows it ran.
TEST(DriftcheckSweep, RowsArriveAsTheyAreComputed) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string path = program("driftcheck");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl(path.c_str(), path.c_str(), "-CPU", "-check_range", "-num_masses", "2", "-repeat", "2",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (lines(text).size() < 2 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    kill(pid, SIGKILL);
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    waitpid(pid, nullptr, 0);
    auto out = lines(text);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "Mass_sep_meters, Viscosity_Pas_sec, Time_step_sec, Temp_Kelvin, Success");
    EXPECT_LT(out.size(), 20u) << "rows were held back until the sweep ended";
}

}  // namespace

// Guards the command line of Zantrel: usage text, unusable arguments, conflicts, banner, and the
// reading of the structure file before the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Builds the expected usage text, compared byte for byte with the program's stderr, so a change of
// wording in Zantrel needs the same change here. Adjacent literals join into one string: a break
// in the source adds no line, only "\n" does. The space before the newline after "gaussians" is
// part of the text.
std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [-GPU N] [-CPU] [-openCL_dir directory] [-profile pSteps] [-accelerate scheme] [-profileRandom "
           "outfile doint pSteps] [-save outfile saveIterations totalSaves] [ [[-relax TIMESTEP_ns COUNT] "
           "[infile]] | -continue]\n"
           "       -GPU: Ask OpenCL to open GPU device N (default 0)\n"
           "       -CPU: Ask OpenCL to use the CPU instead of a GPU\n"
           "       -continue: Continue simulation from the last location specified in outfile (from -save or "
           "default) -- do not specify an input file.\n"
           "       -profile: Instead of simulating, profile the maximum displacements being made over pSteps "
           "time steps\n"
           "       -accelerate: Specify collision scheme (default 1)\n"
           "               scheme=-1 : no collision detection\n"
           "               scheme= 0 : brute force spherical collision detection\n"
           "               scheme= 1 : uniform volume subdivision spherical collision detection, GPUGems "
           "style\n"
           "               scheme= 2 : uniform volume subdivision spherical collision detection, NVidia "
           "example "
           "style\n"
           "       -profileRandom: save the random numbers generated in the first pSteps to outfile, if "
           "doint 0 "
           "-> try doing integers, if doint 1 -> do gaussians \n"
           "       -save: Save positions every saveIterations totalSaves times\n"
           "              (default temp.txt 100 100)\n"
           "       -relax: Rather than running the full sim, relax doing COUNT steps of TIMESTEP_ns and save "
           "that as the initial state in the output file\n"
           "       -openCL_dir: Open the specified directory to load the openCL kernels (default is ./)\n"
           "       infile: Configuration file (default Zantrel.cfg)\n";
}

// Runs Zantrel with the arguments in `cwd` (a fresh empty directory unless given).
testutil::ProcessResult zantrel(const std::vector<std::string>& args, std::string cwd = "") {
    // The default names Zantrel.cfg and temp.txt are relative to the working directory. Starting
    // in an empty one means neither is found, so runs without a file argument end the same way
    // wherever the tests are started.
    if (cwd.empty()) cwd = testutil::tempDir();
    // Zantrel prints the path it was started with in its usage text and on its "Command line:"
    // line, so expected texts must be built from this same testutil::program("Zantrel") value.
    std::vector<std::string> argv = {testutil::program("Zantrel")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::run(argv, "", cwd);
}

TEST(ZantrelCommandLine, HelpPrintsTheSixteenLineUsageText) {
    testutil::ProcessResult r = zantrel({"-help"});
    // A process hands back only the low eight bits of its exit code, so a negative code shows up
    // counted down from 256: -1 reads as 255, -3 as 253.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, usage(testutil::program("Zantrel")));
    // The comparison above would still pass if usage() and the program gained a line together; the
    // fixed count makes such a change show up here.
    EXPECT_EQ(testutil::lines(r.err).size(), 16u);
    // The usage text goes to stderr alone. An empty stdout also shows that the banner is not
    // printed before the arguments are accepted.
    EXPECT_EQ(r.out, "");
}

TEST(ZantrelCommandLine, UnusableArgumentsGiveTheUsageText) {
    // Rows cover option names in the wrong case, options with too few values (-save takes three,
    // -relax two), a second input file and a lone dash. A usable option beside a bad word does not
    // rescue the run. The last row also combines -profile with -profileRandom, which by itself
    // ends with status 234, yet the unknown word decides the outcome.
    const std::vector<std::vector<std::string>> cases = {
        {"-gpu", "1"},
        {"--help"},
        {"-GPU"},
        {"-profile"},
        {"-accelerate"},
        {"-openCL_dir"},
        {"-save", "x", "1"},
        {"-profileRandom", "f", "0"},
        {"-relax", "1"},
        {"-x"},
        {"a.cfg", "b.cfg"},
        {"-"},
        {"-CPU", "-help", "a"},
        {"-continue", "a.cfg", "-help"},  // unusable words come before conflicts
        {"-profile", "5", "-profileRandom", "f", "0", "7", "-bogus"},
    };
    for (const auto& args : cases) {
        // The EXPECT checks do not stop the loop, so a failure needs the arguments of its row to
        // be identifiable.
        SCOPED_TRACE(testing::PrintToString(args));
        testutil::ProcessResult r = zantrel(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, usage(testutil::program("Zantrel")));
        EXPECT_EQ(r.out, "");
    }
}

// Conflicts with -continue print a reason followed by the usage text and end with 255; the two
// profiling modes together print only the reason and end with 234. The order of the words does not
// matter, and when -continue meets both an input file and -relax, the input file is the one
// reported.
TEST(ZantrelCommandLine, ConflictingOptionsAreRefused) {
    const std::string either = "Either -continue or specify input file, not both...\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-continue", "a.cfg"}, 255, either + usage(testutil::program("Zantrel"))},
        {{"a.cfg", "-continue"}, 255, either + usage(testutil::program("Zantrel"))},
        {{"-continue", "a.cfg", "-relax", "1", "2"}, 255, either + usage(testutil::program("Zantrel"))},
        {{"-relax", "1", "2", "-continue"},
         255,
         "Either -continue or -relax, not both...\n" + usage(testutil::program("Zantrel"))},
        {{"-profile", "5", "-profileRandom", "f", "0", "7"},
         234,
         "Please profile simulation and randomness separately...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        testutil::ProcessResult r = zantrel(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ZantrelCommandLine, BannerShowsTheOptionsInUse) {
    const std::string seed = "Using the number 42 as seed value for random number generation";
    // Where options compete, the later one wins: -GPU 2 then -CPU gives the CPU, the reverse gives
    // the GPU. -save and -profileRandom share one output name, so whichever comes last names the
    // file.
    struct Case {
        // Numbers are read leniently: "20x" counts as 20, while "x" and "abc" count as 0. Device
        // -1 wraps to 4294967295, which is 2^32 - 1, and 1234567.5 is shown with six significant
        // digits as 1.23457e+06. A word in a value's place is taken as it stands, so -save accepts
        // "-out" as a file name.
        std::vector<std::string> args;
        // The closing lines depend on the mode: either profiling mode replaces the configuration
        // and saving lines, even beside -continue or -relax, and -relax replaces the "Saving
        // every" line.
        std::vector<std::string> banner;  // lines after "Command line:"
    } cases[] = {
        {{},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Reading configuration from file Zantrel.cfg",
          "Saving every 100 iterations 100 times to file temp.txt"}},
        {{"-GPU", "-1"},
         {"useGPU: True, device 4294967295", "Using OpenCL directory: ./", seed,
          "Reading configuration from file Zantrel.cfg",
          "Saving every 100 iterations 100 times to file temp.txt"}},
        {{"-GPU", "2", "-CPU", "-openCL_dir", "/opt/k", "my.cfg"},
         {"useGPU: False", "Using OpenCL directory: /opt/k", seed, "Reading configuration from file my.cfg",
          "Saving every 100 iterations 100 times to file temp.txt"}},
        {{"-CPU", "-GPU", "0", "-accelerate", "-1"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Reading configuration from file Zantrel.cfg",
          "Saving every 100 iterations 100 times to file temp.txt"}},
        {{"-profile", "5", "-continue"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Profiling simulation details over 5 steps"}},
        {{"-profileRandom", "f", "0", "7", "-relax", "1", "2"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed, "Saving random numbers over 7 to f"}},
        {{"-save", "a.txt", "10", "5", "-profileRandom", "b.txt", "1", "7"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Saving random numbers over 7 to b.txt"}},
        {{"-profileRandom", "b.txt", "1", "7", "-save", "a.txt", "10", "5"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Saving random numbers over 7 to a.txt"}},
        {{"-profile", "x"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Profiling simulation details over 0 steps"}},
        {{"-save", "out.txt", "abc", "3"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Reading configuration from file Zantrel.cfg",
          "Saving every 0 iterations 3 times to file out.txt"}},
        {{"-relax", "0.0025", "20x", "x.cfg", "-save", "-out", "-1", "-2"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Reading configuration from file x.cfg",
          "Relaxing for 20 iterations of 0.0025 nanoseconds to file -out"}},
        {{"-relax", "1234567.5", "3"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed,
          "Reading configuration from file Zantrel.cfg",
          "Relaxing for 3 iterations of 1.23457e+06 nanoseconds to file temp.txt"}},
        {{"-continue", "-save", "old.txt", "1", "2"},
         {"useGPU: True, device 0", "Using OpenCL directory: ./", seed, "Resuming from last state in old.txt",
          "Saving every 1 iterations 2 times to file old.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // No structure file in the working directory: the banner is all that runs.
        testutil::ProcessResult r = zantrel(c.args);
        std::vector<std::string> out = testutil::lines(r.out);
        // Rebuilds the echoed command by putting one space before each argument, with no quoting
        // and no trailing space when there are none.
        std::string commandLine = "Command line: " + testutil::program("Zantrel");
        for (const std::string& a : c.args)
            commandLine += " " + a;
        std::vector<std::string> expected = {"Zantrel version 01.02.00", commandLine};
        expected.insert(expected.end(), c.banner.begin(), c.banner.end());
        // Comparing whole vectors fixes the order of the lines and rejects extra ones on stdout.
        EXPECT_EQ(out, expected);
        // 253 is the status for a structure file that cannot be opened. The profiling rows expect
        // it too, so those modes also need the file.
        EXPECT_EQ(r.status, 253) << r.err;
    }
}

TEST(ZantrelCommandLine, StructureFileProblemsEndTheRun) {
    const std::string dir = testutil::tempDir();
    // Each file has one defect: no time_step, no metadata at all, or a collision_scheme entry that
    // is only the second meta line, where it is not accepted.
    testutil::writeFile(dir + "/notime.cfg", "structure {\nmass a 1 0 0 0\n}\n");
    testutil::writeFile(dir + "/nometa.txt", "structure {\ntime_step 1e-9\nmass a 1 0 0 0\n}\n");
    testutil::writeFile(dir + "/badmeta.txt",
                        "meta model\nmeta collision_scheme 2\nstructure {\ntime_step 1e-9\n}\n");
    // With -continue, the file named by -save is the one read, or temp.txt by default. Continuing
    // from notime.cfg gives 252 although it lacks metadata as well, so the structure is parsed
    // before the scheme is looked for.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"notime.cfg"},
         252,
         "parse_structure_from_file: Time step not specified in file.\nCannot parse notime.cfg\n"},
        {{"absent.cfg"},
         253,
         "Could not open configuration file 'absent.cfg' for reading: No such file or directory\n"},
        {{}, 253, "Could not open configuration file 'Zantrel.cfg' for reading: No such file or directory\n"},
        {{"-continue"},
         253,
         "Could not open configuration file 'temp.txt' for reading: No such file or directory\n"},
        {{"-continue", "-save", "notime.cfg", "1", "1"},
         252,
         "parse_structure_from_file: Time step not specified in file.\nCannot parse notime.cfg\n"},
        {{"-continue", "-save", "nometa.txt", "1", "1"},
         246,
         "Did not find collision scheme in metadata during -continue\n"},
        {{"-continue", "-save", "badmeta.txt", "1", "1"},
         245,
         "Could not parse collision scheme from metadata during -continue\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The rows share one directory, and two of them rely on Zantrel.cfg and temp.txt being
        // absent, so a new row must not leave either behind.
        testutil::ProcessResult r = zantrel(c.args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ZantrelCommandLine, ContinueTakesTheSchemeFromTheFirstMetadataLineAndEchoesTheSettings) {
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/old.txt",
                        "meta collision_scheme 2\nmeta from a generator\nstructure {\ntime_step 2.5e-09\n"
                        "collision_spring_constant 0.125\nspring_damping_factor 1e-07\nmass a 1 0 0 0\n}\n"
                        "\nMassColors\n1\n");
    // The command line asks for scheme 0 and the default is 1, so "scheme 2" in the output can
    // only come from the file's metadata.
    testutil::ProcessResult r = zantrel({"-continue", "-accelerate", "0", "-save", "old.txt", "1", "1"}, dir);
    // Searched for as one unbroken block, so the order is fixed and nothing may be printed in
    // between. The values must appear in the program's own number format, which is why the file
    // spells them that way.
    const std::string expectedTail =
        "Parsing structure from input file\nDone parsing input file\n"
        "meta collision_scheme 2\nmeta from a generator\n"
        "Using simulation time step of 2.5e-09 per iteration\n"
        "Using collision spring constant of 0.125\n"
        "Using spring damping constant of 1e-07\n"
        "Processing collisions using scheme 2\n";
    // Stops here if the run never resumed, since the settings echo would then mean little. The
    // exit status is not checked, so the test makes no claim about what follows the echo.
    ASSERT_NE(r.out.find("Resuming from last state in old.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(expectedTail), std::string::npos) << r.out;
}

}  // namespace

// Guards genstrand: the straight chain it writes, its refusals and its exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "limitedRun.h"
#include "structureFile.h"
#include "testutil.h"

namespace {

// Runs without a working directory of its own, so a test that wants an output file passes its full
// path.
testutil::ProcessResult genstrand(std::vector<std::string> words) {
    words.insert(words.begin(), testutil::program("genstrand"));
    return testutil::run(words);
}

struct lineCounts {
    int masses = 0, springs = 0, hinges = 0;
};

// Looks at the start of each line only. The blank after the word is part of the match and keeps
// out lines whose first word merely begins with mass, spring or hinge.
lineCounts countElements(const std::string& text) {
    lineCounts c;
    for (const std::string& line : testutil::lines(text)) {
        if (line.rfind("  mass ", 0) == 0) ++c.masses;
        if (line.rfind("  spring ", 0) == 0) ++c.springs;
        if (line.rfind("  hinge ", 0) == 0) ++c.hinges;
    }
    return c;
}

TEST(Genstrand, DefaultChainReadsBackAsAStraightChain) {
    const testutil::ProcessResult r = genstrand({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = testutil::lines(r.out);
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "meta temperature_Celsius 25");
    EXPECT_EQ(lines[15], "  mass 0\t3.38889e-20\t0 0 0");
    EXPECT_EQ(lines[16], "  mass 1\t3.38889e-20\t1e-08 0 0");
    EXPECT_EQ(lines[17], "  spring 0 1 1e-08 0.226195");
    EXPECT_EQ(lines[20], "  hinge 0 1 2 4.0715e-12");
    // Fourth from the end, because the last mass still has its spring, its hinge and the closing
    // brace after it.
    EXPECT_EQ(lines[lines.size() - 4], "  mass 100\t3.38889e-20\t1e-06 0 0");
    EXPECT_EQ(lines.back(), "}");

    const std::string path = testutil::tempDir() + "/chain.txt";
    testutil::writeFile(path, r.out);
    FILE* file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    // The damping starts at -1 so that the 0.0 expected below can only have come from the file.
    double randomForce = 0, timeStep = 0, collisionSpringConstant = 0, springDamping = -1;
    int seed = 0;
    std::vector<std::string> meta;
    // Keeps whatever the parser prints out of the test's own output. The capture is ended before
    // the result is asserted, since a failed ASSERT leaves the test at once and would leave stdout
    // captured.
    testing::internal::CaptureStdout();
    const bool ok = parse_structure_from_file(file, &masses, &springs, &hinges, &randomForce, &timeStep,
                                              &collisionSpringConstant, &springDamping, &seed, &meta);
    testing::internal::GetCapturedStdout();
    fclose(file);
    ASSERT_TRUE(ok);
    EXPECT_EQ(meta.size(), 6u);
    EXPECT_EQ(timeStep, 2e-09);
    EXPECT_EQ(randomForce, 2.78554e-11);
    EXPECT_EQ(collisionSpringConstant, 0.0565487);
    EXPECT_EQ(springDamping, 0.0);
    EXPECT_EQ(seed, 42);

    // The list runs newest first: mass 100 at 1e-06 down to mass 0 at the origin.
    int massCount = 0;
    for (const mass_node* m = masses; m; m = m->next, ++massCount) {
        // Turns the place in the list into the mass number: the first node is 100 - 0 = 100, the
        // last 100 - 100 = 0.
        const int k = 100 - massCount;
        EXPECT_NEAR(m->x, k * 1e-8, 5e-14) << "mass " << k;
        EXPECT_EQ(m->y, 0.0);
        EXPECT_EQ(m->z, 0.0);
        EXPECT_EQ(m->mass, 3.38889e-20);
        EXPECT_EQ(m->color, 1);
        EXPECT_EQ(m->radius, 4.5e-09);
        EXPECT_EQ(m->damping, 4.44973e+09);
    }
    // Also settles that the list ended where it should; the loop itself would accept a shorter
    // one.
    EXPECT_EQ(massCount, 101);

    // Springs join neighbours at the separation itself; hinges run over three neighbours.
    int springCount = 0;
    for (const spring_node* s = springs; s; s = s->next, ++springCount) {
        // Rest length and stiffness are compared exactly, as the parser reads the same decimal
        // text that stands here.
        EXPECT_EQ(s->rest_length, 1e-08);
        EXPECT_EQ(s->spring_constant, 0.226195);
        EXPECT_EQ(s->mass2->next, s->mass1);  // the later mass precedes in the list
    }
    EXPECT_EQ(springCount, 100);
    int hingeCount = 0;
    for (const hinge_node* h = hinges; h; h = h->next, ++hingeCount) {
        EXPECT_EQ(h->hinge_constant, 4.0715e-12);
        // Compares node addresses, not positions: the three masses of a hinge must be direct
        // neighbours in the list, with the highest number first.
        EXPECT_EQ(h->mass3->next, h->mass2);
        EXPECT_EQ(h->mass2->next, h->mass1);
    }
    EXPECT_EQ(hingeCount, 99);
}

TEST(Genstrand, ChainLengthAndSeparationSetTheBeadCount) {
    // A length of 0 still gives the mass at the origin, while -1 gives none. Both ends count
    // otherwise: 1 / 0.02 = 50 steps make 51 masses. Doubling the separation also doubles the bead
    // mass, from 3.38889e-20 to 6.77778e-20.
    const struct {
        std::vector<std::string> words;
        int masses;
        const char* lastMass;
    } cases[] = {
        {{"-chain_length", "0"}, 1, "  mass 0\t3.38889e-20\t0 0 0"},
        {{"-chain_length", "-1"}, 0, nullptr},
        {{"-node_separation", "0.02"}, 51, "  mass 50\t6.77778e-20\t1e-06 0 0"},
        {{"-chain_length", "0.3"}, 31, "  mass 30\t3.38889e-20\t3e-07 0 0"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = genstrand(c.words);
        ASSERT_EQ(r.status, 0) << c.words[1];
        const lineCounts n = countElements(r.out);
        EXPECT_EQ(n.masses, c.masses) << c.words[1];
        // One spring fewer than masses and two hinges fewer, held at zero for chains too short to
        // have any, so that the empty chain does not expect -1.
        EXPECT_EQ(n.springs, c.masses > 0 ? c.masses - 1 : 0) << c.words[1];
        EXPECT_EQ(n.hinges, c.masses > 1 ? c.masses - 2 : 0) << c.words[1];
        const std::vector<std::string> lines = testutil::lines(r.out);
        // The structure must be closed even when it holds no masses at all.
        EXPECT_EQ(lines.back(), "}");
        // The empty chain has no last mass to look for.
        if (c.lastMass) {
            EXPECT_NE(r.out.find(std::string(c.lastMass) + "\n"), std::string::npos);
        }
    }
}

TEST(Genstrand, TemperatureChangesOnlyItsLineAndTheRandomForce) {
    const std::vector<std::string> base = testutil::lines(genstrand({}).out);
    const std::vector<std::string> warm = testutil::lines(genstrand({"-temperature", "30"}).out);
    // The lines are compared pairwise by index, so both outputs must have the same number of them
    // first.
    ASSERT_EQ(base.size(), warm.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < base.size(); ++i)
        if (base[i] != warm[i]) changed.push_back(warm[i]);
    // The changed lines are collected in file order, which puts the temperature ahead of the
    // force. For the force only the name is checked, not its new value.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0], "meta temperature_Celsius 30");
    EXPECT_EQ(changed[1].rfind("  random_force ", 0), 0u);
}

TEST(Genstrand, OutputFileHoldsWhatStandardOutputGets) {
    const std::string path = testutil::tempDir() + "/out.txt";
    // The old content is longer than the chain's text, so if the file were not emptied, a tail of
    // x would remain and the comparison at the end would fail.
    testutil::writeFile(path, std::string(100000, 'x'));  // truncated, not overwritten in place
    const testutil::ProcessResult r = genstrand({"-random_number_seed", "7", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = testutil::readFile(path);
    EXPECT_NE(text.find("\n  random_number_seed 7\n"), std::string::npos);
    // The second run has the same seed and no output name. Its standard output must equal the file
    // byte for byte, which also needs the program to write the same text each time.
    EXPECT_EQ(text, genstrand({"-random_number_seed", "7"}).out);
}

TEST(Genstrand, RefusalsExitWithMinusOneAndCreateNothing) {
    const std::string dir = testutil::tempDir();
    const std::string out = dir + "/out.txt";
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"-node_separation", "0", out}, "Usage: "},
        {{"-node_separation", "-0.5", out}, "Usage: "},
        {{"-node_separation", "inf", out}, "Usage: "},
        {{"-chain_length", "inf", out}, "Usage: "},
        {{"-modulus", "nan", out}, "The value of -modulus must be a finite number, not nan.\nUsage: "},
        {{"-spring_damping_factor", "inf", out}, "The value of -spring_damping_factor must be a finite"},
        {{out, "-node_separation"}, "Usage: "},
        {{"-bogus", out}, "Usage: "},
        {{dir + "/missing/out.txt"}, "Could not open output file: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = generatortest::runLimited("genstrand", c.words, dir);
        // Status -1 as the parent sees it, cut to its low eight bits.
        EXPECT_EQ(r.status, 255) << c.words[0] << " " << c.words.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::fileExists(out)) << c.words[0];
        // An unknown option must not be taken for the name of the output file and created as one.
        EXPECT_FALSE(testutil::fileExists(dir + "/-bogus"));
    }
}

// More masses than a structure file can number: refused before the output exists, whether far
// beyond the limit, stalled (x += s no longer grows x) or just beyond it, where only stepping
// the positions settles the count.
TEST(Genstrand, ChainsBeyondTheMassLimitAreRefusedBeforeTheOutputIsCreated) {
    const std::string dir = testutil::tempDir();
    // The last case needs 2.2e7 / 0.01 = 2.2e9 masses, only about 2.4 percent above 2147483647.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"-chain_length", "1e300", "-node_separation", "1"},
                                               {"-chain_length", "0.05", "-node_separation", "1e-18"},
                                               {"-chain_length", "2.2e7"}})
        generatortest::expectRefused("genstrand", words, dir,
                                     "The model would need more than 2147483647 masses, the most a structure "
                                     "file can number (set by -chain_length and -node_separation); no file "
                                     "was written.\n");
}

TEST(Genstrand, FailedWriteIsReported) {
    // On Linux /dev/full opens normally and refuses every write for lack of space. The fault
    // therefore shows only when the text is written or flushed, and the program has to check for
    // it there.
    const testutil::ProcessResult toFile = genstrand({"/dev/full"});
    EXPECT_EQ(toFile.status, 255);
    EXPECT_EQ(toFile.err, "Could not write output file: No space left on device\n");
    // The shell is needed to redirect standard output to the device. The word after the command
    // text becomes $0, here the program's path, and exec replaces the shell, so the status checked
    // is genstrand's own.
    const testutil::ProcessResult toStdout =
        testutil::run({"/bin/sh", "-c", "exec \"$0\" > /dev/full", testutil::program("genstrand")});
    EXPECT_EQ(toStdout.status, 255);
    EXPECT_EQ(toStdout.err, "Could not write output file: No space left on device\n");
}

}  // namespace

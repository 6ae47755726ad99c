// Guards genhoop: the two crossed chains and the closed ring it writes, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "limitedRun.h"
#include "spindleTestFiles.h"
#include "testutil.h"

namespace {

using spindletest::body;
using spindletest::readBody;

// Takes the words by value, so putting the program's path in front leaves the caller's list alone.
// Tests that name a relative output file pass a temporary directory as cwd, where that file would
// then appear.
testutil::ProcessResult genhoop(std::vector<std::string> words, const std::string& cwd = "") {
    words.insert(words.begin(), testutil::program("genhoop"));
    return testutil::run(words, "", cwd);
}

// Straight-line distance in all three coordinates. It is used on masses that have been through the
// printed text, so a caller's tolerance has to cover the rounding to six digits.
double distance(const mass_node* a, const mass_node* b) {
    return std::sqrt((a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y) +
                     (a->z - b->z) * (a->z - b->z));
}

TEST(Genhoop, DefaultBodiesReadBackWithTheirLinks) {
    const testutil::ProcessResult r = genhoop({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The fragments start and end with a newline, so whole lines must match. The last one runs on
    // to the closing brace and so fixes the order at the end: the ring's last ordinary links
    // first, then spring 217 200 and the two hinges that bend across the join.
    for (const char* line : {"\n  mass 0\t1e+06\t-3.72092e-08 -4.88113e-07 0 1\n",
                             "\n  mass 1\t3.38889e-20\t-3.1956e-08 -4.79604e-07 0 1\n",
                             "\n  mass 100\t1e+06\t4.71035e-07 -4.22962e-07 1e-08 2\n",
                             "\n  mass 200\t3.38889e-20\t2.7e-07 0 3e-08 3\n",
                             "\n  mass 217\t3.38889e-20\t2.52654e-07 0 2.44769e-08 3\n"
                             "  spring 216 217 1e-08 0.226195\n"
                             "  hinge 215 216 217 4.0715e-12\n"
                             "  spring 217 200 1e-08 0.226195\n"
                             "  hinge 216 217 200 4.0715e-12\n"
                             "  hinge 217 200 201 4.0715e-12\n"
                             "}\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;

    const spindletest::readBack back = spindletest::readStructure(r.out);
    ASSERT_TRUE(back.ok);
    // Two chains of 100 and a ring of 18 make 218 masses. An open chain has one spring fewer than
    // masses and two hinges fewer, a closed ring as many of each as masses: 99 + 99 + 18 = 216
    // springs and 98 + 98 + 18 = 214 hinges. The counts are asserted because the loops below index
    // by them.
    ASSERT_EQ(back.masses.size(), 218u);
    ASSERT_EQ(back.springs.size(), 216u);
    ASSERT_EQ(back.hinges.size(), 214u);
    const double s = 1e-8;
    for (unsigned i = 0; i < 218; ++i) {
        const int body = i < 100 ? 1 : i < 200 ? 2 : 3;
        EXPECT_EQ(back.masses[i]->color, body) << i;
        // The first mass of each chain is the heavy one, 1e6 against 3.38889e-20 elsewhere. Exact
        // comparison works because the file holds the same decimal text as these literals.
        EXPECT_EQ(back.masses[i]->mass, (i == 0 || i == 100) ? 1e6 : 3.38889e-20) << i;
        if (body == 3) {
            // The ring stands in the x-z plane round (2.7e-7, 0, 0) with radius 3e-8.
            const mass_node* m = back.masses[i];
            // Coordinates near 2.7e-7 are printed to the nearest 1e-12, so the radius can only be
            // checked to about that.
            EXPECT_NEAR(std::hypot(m->x - 2.7e-7, m->z), 3e-8, 1e-12) << i;
            EXPECT_EQ(m->y, 0.0);
        } else if (i != 0 && i != 100) {
            // Neighbours sit at the bead spacing, to the six printed digits.
            EXPECT_NEAR(distance(back.masses[i - 1], back.masses[i]), s, 1.5e-12) << i;
        }
    }
    // Springs and hinges join neighbours within one body; the ring's last links close it.
    int closing = 0;
    for (const std::vector<unsigned>& link : back.springs) {
        // The spring 217 to 200 is the only one allowed to run backwards, from the ring's last
        // mass to its first.
        const bool ringClose = link[0] == 217 && link[1] == 200;
        closing += ringClose;
        if (!ringClose) {
            EXPECT_EQ(link[1], link[0] + 1);
            // With the ends known to be consecutive, a second end of 100 or 200 would mean a
            // spring 99-100 or 199-200, which would tie two bodies together.
            EXPECT_NE(link[1], 100u);
            EXPECT_NE(link[1], 200u);
        }
    }
    EXPECT_EQ(closing, 1);
    // The ring's closing hinges, 216 217 200 and 217 200 201, do not count upwards and are passed
    // over here; the printed text at the top of the test pins them.
    for (const std::vector<unsigned>& h : back.hinges)
        if (h[2] != 200 && h[2] != 201) {
            EXPECT_EQ(h[1], h[0] + 1);
            EXPECT_EQ(h[2], h[1] + 1);
            EXPECT_TRUE(h[0] != 99 && h[0] != 98 && h[0] != 198 && h[0] != 199) << h[0];
        }
    // The chains cross: the segment of each chain's ends meets the other's in the x-y plane.
    auto side = [](const mass_node* a, const mass_node* b, const mass_node* p) {
        // Z component of the cross product of a-to-b and a-to-p: its sign tells on which side of
        // the line through a and b the point p lies, seen along z.
        return (b->x - a->x) * (p->y - a->y) - (b->y - a->y) * (p->x - a->x);
    };
    const mass_node *a0 = back.masses[0], *a1 = back.masses[99];
    const mass_node *b0 = back.masses[100], *b1 = back.masses[199];
    // A negative product puts the other chain's two ends on opposite sides. One such test only
    // shows that the line is crossed, perhaps beyond the segment's end, so it is made both ways.
    // Ends that merely touch give zero and fail.
    EXPECT_LT(side(a0, a1, b0) * side(a0, a1, b1), 0);
    EXPECT_LT(side(b0, b1, a0) * side(b0, b1, a1), 0);
}

TEST(Genhoop, ChainLengthSetsBothChainsAndTheRingFollows) {
    const struct {
        const char* length;
        size_t first, second;
    } cases[] = {
        {"0.3", 30, 29},  // the first chain's accumulated positions give it one mass more
        {"1", 100, 100},
        {"0", 0, 0},
        {"-1", 0, 0},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = genhoop({"-chain_length", c.length});
        ASSERT_EQ(r.status, 0) << c.length;
        const body b = readBody(r.out);
        ASSERT_TRUE(b.closed);
        // Indexed by colour, and the bodies are coloured 1, 2 and 3, so slot 0 has no body of its
        // own.
        size_t counts[4] = {0, 0, 0, 0};
        for (const spindletest::bodyMass& m : b.masses)
            ++counts[m.colour];
        EXPECT_EQ(counts[1], c.first) << c.length;
        EXPECT_EQ(counts[2], c.second) << c.length;
        EXPECT_EQ(counts[3], 18u) << c.length;
        // The ring's numbers follow on directly from the chains: its first mass is 59 for length
        // 0.3 (30 + 29) and 0 when there are no chains.
        EXPECT_EQ(b.masses[c.first + c.second].number, c.first + c.second);
        EXPECT_EQ(b.masses[c.first + c.second].colour, 3);
        // Links in an open row of n items, with zero kept at zero because n - 1 would wrap round
        // in size_t. Applied twice it counts hinges: 30 masses give 29 springs and 28 hinges. For
        // length 0.3 that makes 29 + 28 + 18 = 75 springs.
        const auto links = [](size_t n) { return n > 0 ? n - 1 : 0; };
        EXPECT_EQ(b.springs.size(), links(c.first) + links(c.second) + 18) << c.length;
        EXPECT_EQ(b.hinges.size(), links(links(c.first)) + links(links(c.second)) + 18);
        EXPECT_TRUE(spindletest::readStructure(r.out).ok) << c.length;
    }
}

TEST(Genhoop, RingOfFewerThanThreeMassesIsRefusedBeforeTheOutputIsCreated) {
    // A ring of radius 3e-8 m is about 0.188 micrometres round. That has room for three steps of
    // 0.05, the smallest ring accepted, but only two of 0.07 and none of 0.5.
    const testutil::ProcessResult three = genhoop({"-node_separation", "0.05"});
    ASSERT_EQ(three.status, 0) << three.err;
    const body b = readBody(three.out);
    ASSERT_FALSE(b.masses.empty());
    size_t ring = 0;
    for (const spindletest::bodyMass& m : b.masses)
        ring += m.colour == 3;
    EXPECT_EQ(ring, 3u);
    EXPECT_TRUE(spindletest::readStructure(three.out).ok);

    const std::string dir = testutil::tempDir();
    for (const char* separation : {"0.07", "0.5"}) {
        const testutil::ProcessResult r = genhoop({"-node_separation", separation, "out.txt"}, dir);
        // The program's status -1 reaches the parent as 255, since only the low eight bits are
        // kept.
        EXPECT_EQ(r.status, 255) << separation;
        EXPECT_NE(r.err.find("too large for the ring"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testutil::fileExists(dir + "/out.txt")) << separation;
    }
}

TEST(Genhoop, OptionErrorsPrintTheUsageText) {
    const std::string dir = testutil::tempDir();
    // The output name stands before the faulty option in the first case and after it in the
    // others, so no file may appear whichever is read first.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"out.txt", "-chain_length"},
                                               {"-seed", "out.txt"},
                                               {"-node_separation", "0", "out.txt"},
                                               {"-temperature", "inf", "out.txt"}}) {
        const testutil::ProcessResult r = genhoop(words, dir);
        EXPECT_EQ(r.status, 255) << words[0];
        EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::fileExists(dir + "/out.txt")) << words[0];
    }
    // A value that is not finite is named before the usage text.
    EXPECT_EQ(genhoop({"-temperature", "inf", "out.txt"}, dir)
                  .err.rfind("The value of -temperature must be a finite number, not inf.\nUsage: ", 0),
              0u);
}

// More masses than a structure file can number, in the chains, the ring or only all bodies
// together: refused before the output exists.
TEST(Genhoop, ModelsBeyondTheMassLimitAreRefusedBeforeTheOutputIsCreated) {
    const std::string dir = testutil::tempDir();
    // In the last case each chain has 1.1e7 / 0.01 = 1.1e9 masses, below 2147483647, and only the
    // sum of 2.2e9 goes over. A check on single bodies would let it through.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-chain_length", "1e300"},
             {"-chain_length", "0.05", "-node_separation", "1e-18"},  // u += s would stall
             {"-chain_length", "0", "-node_separation", "1e-12"},     // the ring alone
             {"-chain_length", "1.1e7"}})                             // each chain within the limit
        generatortest::expectRefused("genhoop", words, dir,
                                     "The model would need more than 2147483647 masses, the most a structure "
                                     "file can number (set by -chain_length and -node_separation); no file "
                                     "was written.\n");
}

// Chains too long for memory: a message and the failure status, not an abort, and no file.
TEST(Genhoop, ChainsBeyondMemoryEndWithAMessageAndNoFile) {
    // At the default spacing of 0.01 this asks for about 1e9 masses a chain, 2e9 in all. That is
    // still under the numbering limit, so the run gets past that refusal and fails on memory
    // instead.
    generatortest::expectRefused("genhoop", {"-chain_length", "1e7"}, testutil::tempDir(),
                                 "Out of memory: the model does not fit\n");
}

}  // namespace

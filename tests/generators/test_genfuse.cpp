// Guards genfuse: loops, staples and rings for given control points, its switches, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "limitedRun.h"
#include "spindleCurves.h"
#include "spindleTestFiles.h"
#include "testutil.h"

namespace {

using spindletest::body;
using spindletest::bodyLink;
using spindletest::bodyMass;
using spindletest::readBody;

// A bare name without a directory: genfuse looks it up in its working directory, so each test
// chooses its input by choosing where it runs.
const char* const controlFile = "spindle_chromatin_control_points.txt";

// A fresh directory holding `controlPoints` as the control-point file.
std::string directoryWith(const std::string& controlPoints) {
    // A new directory on each call keeps an out.txt from one run from being seen by the checks of
    // another.
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/" + controlFile, controlPoints);
    return dir;
}

// Runs the real program with `dir` as its working directory, so relative output names land there
// too. `words` is taken by value, since the program path is inserted in front and the callers use
// their lists again.
testutil::ProcessResult genfuse(const std::string& dir, std::vector<std::string> words = {}) {
    words.insert(words.begin(), testutil::program("genfuse"));
    return testutil::run(words, "", dir);
}

// Beads the curves give at the default spacing, counted through the curve library.
unsigned chainBeads(const std::vector<spindletest::curve>& curves) {
    // Takes the curve from control points to evenly spaced beads with the library's own two steps.
    // The 4 is the default basis order and 1e-8f the default separation in metres. The count can
    // hang on rounding, so the single-precision arithmetic should stay as it is.
    unsigned total = 0;
    for (const spindletest::curve& c : curves) {
        std::vector<curvePoint> controls;
        for (const spindletest::point& p : c)
            controls.push_back({static_cast<float>(p.x) * 1e-6f, static_cast<float>(p.y) * 1e-6f,
                                static_cast<float>(p.z) * 1e-6f});
        total += static_cast<unsigned>(
            resampleCurve(sampleCurve(controls, std::vector<float>(32, 1.0f), 4, 5000), 1e-8f).size());
    }
    return total;
}

struct shape {
    const char* name;
    std::vector<spindletest::curve> curves;
    // Both bounds are inclusive. Equal values, as for the hairpin, ask for an exact number of
    // staples.
    size_t fewestStaples, mostStaples;
};

std::vector<shape> shapes() {
    // The shapes cover no staples at all, exactly one per loop, and more than -missing_condensin
    // can name.
    return {{"straight", spindletest::straightCurves(), 0, 0},  // off the axis
            {"hairpin", spindletest::hairpinCurves(), 32, 32},  // one per loop
            {"helix", spindletest::helixCurves(), 129, 1000},   // beyond the 128 marks
            {"tight helix", spindletest::helixCurves(0.015, 0.003), 32, 1000}};
}

TEST(Genfuse, CountsOfMassesSpringsAndHingesFollowTheSwitches) {
    // 768 in all. A ring is closed, so it has as many springs and as many hinges as masses, which
    // is why this one number appears in all three columns below.
    const unsigned ringMasses = 16 * 3 * 16;  // 16 loops, 3 rings of 16 masses
    for (const shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const std::string dir = directoryWith(spindletest::controlPointText(s.curves));
        const unsigned g = chainBeads(s.curves);
        // Taken from a run without switches. It serves as the reference for the switched runs, and
        // the bounds at the end of the loop keep the reference itself in check.
        const size_t staples = spindletest::staples(readBody(genfuse(dir).out)).size();
        // An open chain of n beads has n - 1 springs and n - 2 hinges, so 32 chains fall 32 and 64
        // short of their beads. For the straight shape, 992 beads and 768 ring masses give 1760
        // masses, 1728 springs without staples and 1696 hinges.
        const struct {
            std::vector<std::string> words;
            unsigned masses, springs, hinges;
            // Whether staples are expected. They join chain beads, so -nochromatin takes them away
            // even without -nocondensin.
            bool staples;
        } cases[] = {
            {{}, g + ringMasses, g - 32 + ringMasses, g - 64 + ringMasses, true},
            {{"-nocohesin"}, g, g - 32, g - 64, true},
            {{"-nocondensin"}, g + ringMasses, g - 32 + ringMasses, g - 64 + ringMasses, false},
            {{"-nochromatin"}, ringMasses, ringMasses, ringMasses, false},
            {{"-nochromatin", "-nocondensin"}, ringMasses, ringMasses, ringMasses, false},
            {{"-nochromatin", "-nocohesin"}, 0, 0, 0, false},
            {{"-nocohesin", "-nocondensin"}, g, g - 32, g - 64, false},
        };
        for (const auto& c : cases) {
            // Only a label for failure messages. With a single word, front and back are the same,
            // so it appears twice.
            const std::string words = c.words.empty() ? "" : c.words[0] + " " + c.words.back();
            const testutil::ProcessResult r = genfuse(dir, c.words);
            ASSERT_EQ(r.status, 0) << words << r.err;
            const body b = readBody(r.out);
            // Holds for -nochromatin with -nocohesin too: the result is an empty structure that is
            // still closed and readable.
            EXPECT_TRUE(b.closed) << words;
            EXPECT_EQ(b.masses.size(), c.masses) << words;
            EXPECT_EQ(b.springs.size(), c.springs + (c.staples ? staples : 0)) << words;
            EXPECT_EQ(b.hinges.size(), c.hinges) << words;
            EXPECT_EQ(spindletest::staples(b).size(), c.staples ? staples : 0u) << words;
            // The same text goes through a second reader as well, so the file has to be loadable
            // and not merely have the expected lines.
            const spindletest::readBack back = spindletest::readStructure(r.out);
            ASSERT_TRUE(back.ok) << words;
            EXPECT_EQ(back.masses.size(), c.masses) << words;
        }
        EXPECT_GE(staples, s.fewestStaples);
        EXPECT_LE(staples, s.mostStaples);
    }
}

TEST(Genfuse, LoopsRunOnInMassNumbersWithHeavyEndsAndTheirColours) {
    const std::string dir = directoryWith(spindletest::controlPointText(spindletest::straightCurves()));
    const testutil::ProcessResult r = genfuse(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const body b = readBody(r.out);
    // 32 loops of 31 beads and 16 sets of 48 ring masses, 1760 together. The later index
    // arithmetic rests on this, so a wrong size ends the test here.
    ASSERT_EQ(b.masses.size(), 32u * 31u + 16u * 48u);
    // `expected` is the next mass number and runs on through chains and rings alike; `start` is
    // the number of the current loop's first bead.
    unsigned expected = 0, start = 0;
    // The mass as the file shows it, cut to six digits, and not the full value of the model.
    const double m = 3.38889e-20;
    for (int l = 0; l < 32; ++l) {
        for (unsigned j = 0; j < 31; ++j, ++expected) {
            const bodyMass& bead = b.masses[expected];
            ASSERT_EQ(bead.number, expected);
            // The colours repeat every four loops: loops 0 to 3 have 1 to 4, and loop 4 has 1
            // again. Rings have 5, so colour tells chain from ring.
            EXPECT_EQ(bead.colour, l % 4 + 1);
            // The first and the last bead of a loop weigh 100000 times as much as the others.
            EXPECT_EQ(bead.mass, (j == 0 || j == 30) ? 3.38889e-15 : m) << expected;
        }
        if (l == 1) {
            EXPECT_EQ(start, 31u + 48u);  // after loop 0's chain and its rings
        }
        // Only the first 16 loops are followed by rings, each by three rings of 16 masses. From
        // loop 16 on, one chain follows directly on another.
        if (l < 16)
            for (unsigned j = 0; j < 48; ++j, ++expected) {
                ASSERT_EQ(b.masses[expected].number, expected);
                EXPECT_EQ(b.masses[expected].colour, 5);
            }
        start = expected;
    }
    // Chain lines are unindented, ring lines indented.
    EXPECT_NE(r.out.find("\nmass 0\t3.38889e-15\t"), std::string::npos);
    // A spring line comes right after the mass line of its second end and before the next mass. No
    // hinge stands between, as two beads do not make one yet.
    EXPECT_NE(r.out.find("\nspring 0 1 1e-08 0.226195\nmass 2\t"), std::string::npos);
    EXPECT_NE(r.out.find("\nhinge 0 1 2 4.0715e-12\n"), std::string::npos);
    // Loop 0 ends with bead 30, so its first ring has masses 31 to 46.
    EXPECT_NE(r.out.find("\n  spring 31 32 1e-08 0.226195\n"), std::string::npos);
    // The ring closes only when its last mass is written: one spring from 46 back to 31, then the
    // two hinges that bend around the joint, 45-46-31 and 46-31-32. Mass 47 opens the second ring.
    EXPECT_NE(r.out.find("\n  spring 46 31 1e-08 0.226195\n  hinge 45 46 31 4.0715e-12\n"
                         "  hinge 46 31 32 4.0715e-12\nmass 47\t"),
              std::string::npos);
}

// Loop of each chain mass: a new loop starts at a chain mass that no spring joins to the one before.
std::vector<int> loopOfMass(const body& b) {
    // Marks each mass that an unindented spring joins to the number just below it. Ring springs
    // are indented and drop out, and staples name the higher bead first, so neither can be
    // mistaken for a chain link.
    std::vector<bool> linkedBack(b.masses.size() + 1, false);
    for (const bodyLink& s : b.springs)
        if (!s.indented && s.ends[1] == s.ends[0] + 1) linkedBack[s.ends[1]] = true;
    // Ring masses keep -1, which is no loop's number.
    std::vector<int> loop(b.masses.size(), -1);
    int current = -1;
    for (const bodyMass& m : b.masses) {
        if (m.colour == 5) continue;
        // In the straight file, mass 79 follows ring mass 78 without a chain spring between them,
        // so it opens loop 1. Mass 0 has nothing before it and takes the count from -1 to 0.
        if (!linkedBack[m.number]) ++current;
        loop[m.number] = current;
    }
    return loop;
}

TEST(Genfuse, StaplesJoinDistantBeadsCloseToEachOtherNearTheAxis) {
    for (const shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        const testutil::ProcessResult r = genfuse(directoryWith(spindletest::controlPointText(s.curves)));
        ASSERT_EQ(r.status, 0) << r.err;
        const body b = readBody(r.out);
        const std::vector<int> loop = loopOfMass(b);
        unsigned lastUpper = 0;
        // Chain beads have loop numbers from 0 up, so with -1 the first staple is not held against
        // an earlier one.
        int lastLoop = -1;
        for (const bodyLink& staple : spindletest::staples(b)) {
            const unsigned e = staple.ends[0], c = staple.ends[1];
            // The first end has the higher number and lies at least 11 beads further along the
            // chain. Near neighbours are within reach of each other anyway and must not be
            // stapled.
            EXPECT_GE(e, c + 11) << e << " " << c;
            EXPECT_EQ(loop[e], loop[c]);
            const bodyMass& q = b.masses[e];
            const bodyMass& p = b.masses[c];
            const double d =
                std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
            // Positions carry six printed digits: far up the axis that is the larger error.
            const double printed = 1e-5 * std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(q.z),
                                                    std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            EXPECT_LT(d, 1e-8 + printed);
            // The rest length is the distance at which the beads were found, so a staple starts
            // without tension.
            EXPECT_NEAR(staple.restLength, d, printed);
            // Distance from the z axis, at most 0.15 microns apart from the printing allowance;
            // checked for the upper bead.
            EXPECT_LT(std::hypot(q.x, q.y), 1.5e-7 + printed);
            EXPECT_EQ(staple.constant, 0.226195);
            // A loop's next staple lies wholly above the previous one's upper end.
            if (loop[e] == lastLoop) {
                EXPECT_GT(c, lastUpper);
            }
            // Updated after the check, so each staple is compared with the one before it. A change
            // of loop starts afresh through lastLoop.
            lastUpper = e;
            lastLoop = loop[e];
        }
    }
}

TEST(Genfuse, MissingCondensinLeavesOutExactlyTheNamedStaples) {
    const std::string dir = directoryWith(spindletest::controlPointText(spindletest::helixCurves()));
    const testutil::ProcessResult all = genfuse(dir);
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<bodyLink> staples = spindletest::staples(readBody(all.out));
    // Staple 128 has to exist for its mark to show, with some behind it that no mark can reach.
    ASSERT_GT(staples.size(), 130u);
    // Empty entries between or after commas are skipped, and a second -missing_condensin adds to
    // the first instead of replacing it. 128 is the highest number allowed.
    const testutil::ProcessResult some =
        genfuse(dir, {"-missing_condensin", "2,,5,", "-missing_condensin", "128"});
    ASSERT_EQ(some.status, 0) << some.err;

    // The file without the marks, less the lines of staples 2, 5 and 128, is the marked file.
    std::string expected = all.out;
    for (size_t number : {128u, 5u, 2u}) {
        // Staples are numbered from 1 in file order, the vector from 0.
        const bodyLink& s = staples[number - 1];
        // The newline in front and the space behind make the match exact: without that space,
        // "spring 40 2" would also fit "spring 40 25".
        const std::string line =
            "\nspring " + std::to_string(s.ends[0]) + " " + std::to_string(s.ends[1]) + " ";
        const size_t at = expected.find(line);
        ASSERT_NE(at, std::string::npos);
        // The newline before the line stays and its own goes. For a line of 30 characters at at +
        // 1, the next newline is at at + 31, so 31 characters are erased.
        expected.erase(at + 1, expected.find('\n', at + 1) - at);
    }
    // The comparison of the full text also shows that leaving out a staple neither renumbers the
    // others nor lets a new one take its place.
    EXPECT_EQ(some.out, expected);
}

TEST(Genfuse, OtherBasisOrdersGiveReadableFiles) {
    const std::string dir = directoryWith(spindletest::controlPointText(spindletest::hairpinCurves()));
    // 1 and 32 are the ends of the accepted range; 0 and 33 are refused in a later test.
    for (const char* order : {"1", "2", "5", "32"}) {
        const testutil::ProcessResult r = genfuse(dir, {"-basis_order", order, "-nocohesin"});
        ASSERT_EQ(r.status, 0) << order << r.err;
        const spindletest::readBack back = spindletest::readStructure(r.out);
        ASSERT_TRUE(back.ok) << order;
        // Without rings all masses are chain beads, so this asks for more than ten per loop on
        // average. The exact number depends on the order and is left open.
        EXPECT_GT(back.masses.size(), 32u * 10) << order;
        for (const mass_node* m : back.masses)
            EXPECT_TRUE(std::isfinite(m->x)) << order;
    }
}

TEST(Genfuse, ControlPointsAreReadWholeBeforeTheOutputIsCreated) {
    const std::vector<std::string> good =
        testutil::lines(spindletest::controlPointText(spindletest::hairpinCurves()));
    auto textWith = [&](size_t line, const std::string& replacement) {
        std::string text;
        for (size_t i = 0; i < good.size(); ++i)
            text += (i + 1 == line ? replacement : good[i]) + "\n";
        return text;
    };
    std::string shortFile;
    for (size_t i = 0; i < 1000; ++i)
        shortFile += good[i] + "\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {shortFile, "spindle_chromatin_control_points.txt ends after 1000 lines"},
        {"", "spindle_chromatin_control_points.txt ends after 0 lines"},
        {textWith(7, ""), "spindle_chromatin_control_points.txt: line 7 "},
        {textWith(8, "0.1 0.2"), "spindle_chromatin_control_points.txt: line 8 "},
        {textWith(9, "0.1 0.2 x"), "spindle_chromatin_control_points.txt: line 9 "},
        {textWith(11, "0.1 nan 0.3"), "spindle_chromatin_control_points.txt: line 11 "},
        {textWith(12, "1e50 0 0"), "spindle_chromatin_control_points.txt: line 12 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string dir = directoryWith(c.text);
        // To a file, with everything that uses the points switched off, and to stdout: bad input
        // has to be refused the same way in each case, even when no chain would be written.
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"out.txt"}, {"-nochromatin", "-nocohesin", "out.txt"}, {}}) {
            const testutil::ProcessResult r = genfuse(dir, words);
            // An exit status keeps only its low eight bits, so -1 arrives as 255.
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(testutil::fileExists(dir + "/out.txt"));
        }
    }

    const std::string empty = testutil::tempDir();
    const testutil::ProcessResult missing = genfuse(empty, {"out.txt"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Could not open spindle_chromatin_control_points.txt for reading\n");
    EXPECT_FALSE(testutil::fileExists(empty + "/out.txt"));

    // Long lines are read whole (trailing zeros keep the value), line ends may carry a carriage
    // return, and text after the three numbers is ignored, as stored control files expect.
    const std::string plain = genfuse(directoryWith(textWith(0, ""))).out;
    const size_t blank = good[2].find(' ');
    for (const std::string& text : {textWith(3, "  " + good[2].substr(0, blank) + std::string(300, '0') +
                                                    good[2].substr(blank) + std::string(100, ' ') + "\r"),
                                    textWith(10, good[9] + " 0.4"), textWith(11, good[10] + " # note"),
                                    textWith(1024, good[1023] + " " + std::string(200, 'z'))}) {
        const testutil::ProcessResult r = genfuse(directoryWith(text));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain);
    }

    // A line too long for memory is reported as such, not as the end of the file.
    const std::string endless = testutil::tempDir();
    // /dev/zero supplies zero bytes without end and no newline, so the first line grows until
    // memory runs out.
    ASSERT_EQ(symlink("/dev/zero", (endless + "/" + controlFile).c_str()), 0);
    // The shell limits the address space to 200000 KiB, so memory runs out soon and without strain
    // on the machine. exec puts genfuse in the shell's place, and the status is then its own.
    const testutil::ProcessResult r = testutil::run(
        {"/bin/sh", "-c", "ulimit -v 200000; exec '" + testutil::program("genfuse") + "' out.txt"}, "",
        endless);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::fileExists(endless + "/out.txt"));
}

TEST(Genfuse, AnOutputNamingTheControlPointFileLeavesItIntact) {
    const std::string points = spindletest::controlPointText(spindletest::hairpinCurves());
    const std::string dir = directoryWith(points);
    ASSERT_EQ(symlink(controlFile, (dir + "/link.txt").c_str()), 0);
    // Four ways to name one file: plain, with ./, as a full path and through a symbolic link.
    // Comparing the names as text would catch only the first.
    for (const std::string& name : {std::string(controlFile), "./" + std::string(controlFile),
                                    dir + "/" + controlFile, std::string("link.txt")}) {
        const testutil::ProcessResult r = genfuse(dir, {name});
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_NE(r.err.find("refusing to overwrite"), std::string::npos) << r.err;
        // Checked after each refusal, since opening the file for writing would already have
        // emptied it.
        EXPECT_EQ(testutil::readFile(dir + "/" + controlFile), points) << name;
    }
    const testutil::ProcessResult other = genfuse(dir, {"out.txt"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(spindletest::readStructure(testutil::readFile(dir + "/out.txt")).ok);
}

TEST(Genfuse, OptionErrorsAndOversizedRingsAreRefused) {
    const std::string dir = directoryWith(spindletest::controlPointText(spindletest::straightCurves()));
    // The rows sit just outside the limits (0 and 129 for staples, 0 and 33 for the order), put a
    // bad entry behind a good one, or leave a value option as the last word.
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"-missing_condensin", "0", "out.txt"}, "Usage: "},
        {{"-missing_condensin", "129", "out.txt"}, "Usage: "},
        {{"-missing_condensin", "x", "out.txt"}, "Usage: "},
        {{"-missing_condensin", "3,x", "out.txt"}, "Usage: "},
        {{"-basis_order", "0", "out.txt"}, "Usage: "},
        {{"-basis_order", "33", "out.txt"}, "Usage: "},
        {{"out.txt", "-missing_condensin"}, "Usage: "},
        {{"out.txt", "-basis_order"}, "Usage: "},
        {{"out.txt", "-cohesin_offset_microns"}, "Usage: "},
        {{"out.txt", "-cohesin_x_offset_microns"}, "Usage: "},
        {{"-viscosity", "nan", "out.txt"}, "The value of -viscosity must be a finite number, not nan.\n"},
        {{"-cohesin_offset_microns", "nan", "out.txt"},
         "The value of -cohesin_offset_microns must be a finite"},
        {{"-cohesin_x_offset_microns", "-inf", "out.txt"},
         "The value of -cohesin_x_offset_microns must be a finite number, not -inf.\nUsage: "},
        {{"-chain_length", "1", "out.txt"}, "Usage: "},  // no option of genfuse: two file names
        {{"-node_separation", "0.06", "out.txt"}, "too large for the cohesin rings"},
    };
    for (const auto& c : cases) {
        const testutil::ProcessResult r = genfuse(dir, c.words);
        // The label uses words[1], so every row of the table needs at least two words.
        EXPECT_EQ(r.status, 255) << c.words[0] << " " << c.words[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testutil::fileExists(dir + "/out.txt")) << c.words[0];
    }
    const testutil::ProcessResult usage = genfuse(dir, {"-basis_order"});
    // rfind with position 0 can match only at the very start, so a result of 0 means that stderr
    // begins with this text.
    EXPECT_EQ(usage.err.rfind("Usage: " + testutil::program("genfuse") +
                                  " [-cohesin_offset_microns O] [-cohesin_x_offset_microns O]",
                              0),
              0u)
        << usage.err;

    // Without rings the large spacing is fine; at 0.05 um the rings just close with 3 masses.
    const testutil::ProcessResult noRings = genfuse(dir, {"-node_separation", "0.06", "-nocohesin"});
    EXPECT_EQ(noRings.status, 0) << noRings.err;
    const testutil::ProcessResult three = genfuse(dir, {"-node_separation", "0.05", "-nochromatin"});
    ASSERT_EQ(three.status, 0) << three.err;
    // By the usage text a ring has radius 0.0255 microns, a circumference of about 0.160. Divided
    // by 0.05 that is 3.2, so 3 masses; by 0.06 it is 2.67, leaving 2, too few to close. The
    // default 0.01 gives 16.
    EXPECT_EQ(readBody(three.out).masses.size(), 16u * 3 * 3);
    EXPECT_TRUE(spindletest::readStructure(three.out).ok);
}

// Refused before the output exists: more masses than a structure file can number, from rings far
// beyond the limit or from 48 rings each within it, and chain beads that land on NaN: a
// separation that rounds to 0 in single precision where the curve of order 1 repeats a sample,
// or control points too far apart.
TEST(Genfuse, ModelsBeyondTheMassLimitOrWithBeadsAtNaNAreRefused) {
    const std::string dir = directoryWith(spindletest::controlPointText(spindletest::hairpinCurves()));
    const std::string tooMany =
        "The model would need more than 2147483647 masses, the most a structure file can number (set by "
        "-node_separation); no file was written.\n";
    const std::string beadAtNaN =
        "The chain bead position derived from -node_separation, -basis_order and the control points is not "
        "finite (nan); no file was written.\n";
    // At 3.4e-9 microns a ring needs about 47 million masses, but 48 rings come to some 2.26
    // thousand million, past the limit. 1e-40 microns is 1e-46 m, below the smallest
    // single-precision number, so it becomes 0; -nocohesin keeps the ring count from refusing that
    // row first.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"-node_separation", "1e-12"}, tooMany},
        {{"-node_separation", "3.4e-9"}, tooMany},
        {{"-nochromatin", "-node_separation", "3.4e-9"}, tooMany},
        {{"-nocohesin", "-basis_order", "1", "-node_separation", "1e-40"}, beadAtNaN},
    };
    for (const auto& c : cases)
        generatortest::expectRefused("genfuse", c.words, dir, c.message);

    // A control point so far out that distances to it overflow in single precision.
    std::string far = spindletest::controlPointText(spindletest::hairpinCurves());
    // Replaces the first line but not its newline, so the number of lines stays right. 1e30 fits
    // in single precision and is read without complaint, but its square, even in metres (1e48),
    // does not.
    far.replace(0, far.find('\n'), "1e30 0 0");
    generatortest::expectRefused("genfuse", {}, directoryWith(far), beadAtNaN);
}

}  // namespace

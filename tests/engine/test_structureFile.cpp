// Guards the structure-file reader: every failure message, defaults, running settings, derived
// constants, list order, whole lines of any length, read errors and exhausted memory, and that
// damaged files never crash it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "structureFile.h"
#include "testutil.h"

namespace {

// Failure messages in this suite are expected to start with this text, so the tests build them as
// prefix plus detail, and the damaged-file test counts its occurrences to prove that a failure is
// reported once.
const std::string kPrefix = "parse_structure_from_file: ";

// Holds one reader call's results. The numbers start at distinct negative values, so an output the
// reader never wrote is recognisable, and two outputs swapped by mistake would also show.
struct Parsed {
    bool ok = false;
    std::string out, err;
    // These three pointers have no initial value; parseFile must set them before the reader runs
    // or a comparison with the sentinels would mean nothing.
    mass_node* masses;
    spring_node* springs;
    hinge_node* hinges;
    double randomForce = -11, timeStep = -12, collisionSpringConstant = -13, springDampingFactor = -14;
    int seed = -15;
    // The list starts non-empty so that a test sees whether the reader clears what the caller left
    // in it.
    std::vector<std::string> meta{"stale line\n"};
    std::string rest;  // what the stream still holds after the reader returned
};

// Only the addresses of these nodes matter. Null could not mark an untouched output, because a
// successful read of an empty structure returns null lists.
mass_node gMassSentinel;
spring_node gSpringSentinel;
hinge_node gHingeSentinel;

// Reads an open file, which it closes.
Parsed parseFile(FILE* file) {
    Parsed p;
    p.masses = &gMassSentinel;
    p.springs = &gSpringSentinel;
    p.hinges = &gHingeSentinel;
    // GoogleTest allows one active capture per stream, so both are started just before the call
    // and ended straight after it, with no way to leave in between.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.ok = parse_structure_from_file(file, &p.masses, &p.springs, &p.hinges, &p.randomForce, &p.timeStep,
                                     &p.collisionSpringConstant, &p.springDampingFactor, &p.seed, &p.meta);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    // An int is needed here: in a char, the byte 0xff could not be told from EOF, and the loop
    // would stop early or never.
    int c;
    // Draining the stream relies on the reader leaving the file open and positioned right after
    // the last line it consumed.
    while ((c = std::fgetc(file)) != EOF)
        p.rest.push_back(static_cast<char>(c));
    std::fclose(file);
    return p;
}

// Ends a death-test child after reading `file`: status 0 when the read fails.
[[noreturn]] void parseAndExit(FILE* file) {
    // Standard error is not captured here, because EXPECT_EXIT matches its pattern against what
    // the child itself writes there. The function exits instead of returning, since a death-test
    // statement that returns counts as a failure.
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce, timeStep, collisionSpringConstant, springDampingFactor;
    int seed;
    std::vector<std::string> meta;
    std::exit(parse_structure_from_file(file, &masses, &springs, &hinges, &randomForce, &timeStep,
                                        &collisionSpringConstant, &springDampingFactor, &seed, &meta)
                  ? 1
                  : 0);
}

// Writes the text to a temporary file by byte count, so any byte may occur in it. The rewind is
// required: the position is at the end after writing, and C demands a repositioning call between
// writing and reading the same stream.
Parsed parse(const std::string& text) {
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return parseFile(file);
}

// Flattens the list from its head without taking ownership. The reader puts new nodes in front, so
// index 0 is the last mass in the file.
std::vector<mass_node*> massList(mass_node* head) {
    std::vector<mass_node*> v;
    for (; head; head = head->next)
        v.push_back(head);
    return v;
}
std::vector<spring_node*> springList(spring_node* head) {
    std::vector<spring_node*> v;
    for (; head; head = head->next)
        v.push_back(head);
    return v;
}

// A valid structure: a body between the opening and closing lines, with a time step.
std::string body(const std::string& lines) {
    // The time step comes first so that a test of some other line is not answered with the
    // missing-time-step message. The caller's lines must bring their own line ends, or the closing
    // brace would join the last of them.
    return "structure {\ntime_step 1e-9\n" + lines + "}\n";
}

// Each text is wrong in one way and is matched against the complete error output, so an extra
// message or a changed line end fails too.
TEST(StructureReader, EveryFailureHasItsMessageAndLeavesTheOutputsAlone) {
    // This is 2^32, which would become 0 if cut to 32 bits, so refusing it takes a real range
    // check.
    const std::string tooBig = "4294967296";
    // The message is given without the prefix. Where it quotes a body line it ends in two line
    // ends, one from the quoted line and one from the message; messages that quote only names end
    // in one.
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty file", "", "Could not read structure line\n"},
        {"metadata only", "meta a\nmetafoo\n", "Could not read structure line\n"},
        {"one-word structure line", "structure{\n}\n", "Too short structure line\n"},
        {"no words", "\n}\n", "Too short structure line\n"},
        {"parenthesis", "structure (\ntime_step 1\n}\n", "Bad structure line:\n(structure (\n)"},
        {"wrong first word", "Structure {\n}\n", "Bad structure line:\n(Structure {\n)"},
        {"end of file after structure line", "structure {\n", "End of structure not found\n"},
        {"end of file in body", "structure {\ntime_step 1\n", "End of structure not found\n"},
        {"end of file after blank lines", "structure {\ntime_step 1\n\n  \t\n",
         "End of structure not found\n"},
        {"empty structure", "structure {\n}\n", "Time step not specified in file.\n"},
        {"no time step", "structure {\nmass a 1 0 0 0\nrandom_force 1\n}\n",
         "Time step not specified in file.\n"},
        {"unknown keyword", body("foo 1\n"), "Unrecognized keyword on line: foo 1\n\n"},
        {"keyword prefix", body("masses a 1 0 0 0\n"), "Unrecognized keyword on line: masses a 1 0 0 0\n\n"},
        {"longer setting word", body("mass_dampingx 1\n"),
         "Unrecognized keyword on line: mass_dampingx 1\n\n"},
        {"indented brace", "structure {\ntime_step 1\n }\n", "Unrecognized keyword on line:  }\n\n"},
        {"meta in body", body("meta x\n"), "Unrecognized keyword on line: meta x\n\n"},
        {"mass with 5 fields", body("mass a 1 0 0\n"), "Bad mass line: mass a 1 0 0\n\n"},
        {"mass with word as z", body("mass a 1 0 0 z 1\n"), "Bad mass line: mass a 1 0 0 z 1\n\n"},
        {"mass with partial number", body("mass a 1kg 0 0 0\n"), "Bad mass line: mass a 1kg 0 0 0\n\n"},
        {"repeated mass", body("mass a 1 0 0 0\nmass b 1 0 0 0\nmass a 2 0 0 0\n"),
         "Mass name repeated: a\n"},
        {"spring with one name", body("mass a 1 0 0 0\nspring a\n"), "Bad spring line: spring a\n\n"},
        {"spring with one number", body("mass a 1 0 0 0\nmass b 1 1 0 0\nspring a b 1\n"),
         "Bad spring line: spring a b 1\n\n"},
        {"spring to unknown mass", body("mass a 1 0 0 0\nspring a c\n"), "Could not find masses: a c\n"},
        {"spring to later mass", body("mass a 1 0 0 0\nspring b a\nmass b 1 1 0 0\n"),
         "Could not find masses: b a\n"},
        {"hinge with two names", body("mass a 1 0 0 0\nhinge a a\n"), "Bad hinge line: hinge a a\n\n"},
        {"hinge to unknown mass", body("mass a 1 0 0 0\nmass b 1 1 0 0\nhinge a b z 1\n"),
         "Could not find masses: a b z\n"},
        {"seed too big", body("random_number_seed " + tooBig + "\n"),
         "Bad random_number_seed line: random_number_seed " + tooBig + "\n\n"},
        {"colour no integer", body("color 2.5\n"), "Bad color line: color 2.5\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.err, kPrefix + c.message);
        // The opening progress line is printed even for an empty file, while the closing "Done"
        // line must be absent after a failure.
        EXPECT_EQ(p.out, "Parsing structure from input file\n");
        // The lists may be handed over only on success. In the repeated-mass case two masses have
        // been read before the error, yet the caller's pointer must still be the sentinel.
        EXPECT_EQ(p.masses, &gMassSentinel);
        EXPECT_EQ(p.springs, &gSpringSentinel);
        EXPECT_EQ(p.hinges, &gHingeSentinel);
        EXPECT_EQ(p.randomForce, -11);
        // The cases built with body() accept a time step of 1e-9 before they fail, so this also
        // shows that settings are not written to the caller as they are read.
        EXPECT_EQ(p.timeStep, -12);
        EXPECT_EQ(p.collisionSpringConstant, -13);
        EXPECT_EQ(p.springDampingFactor, -14);
        EXPECT_EQ(p.seed, -15);
    }
}

// Keywords are split by the type of their value, since the integer ones must also refuse numbers
// that would be fine as a double.
TEST(StructureReader, BadSettingLinesNameTheirKeyword) {
    const char* numberKeywords[] = {"mass_damping",
                                    "random_force",
                                    "time_step",
                                    "collision_spring_constant",
                                    "spring_damping_factor",
                                    "mass_radius",
                                    "spring_constant_over_length",
                                    "rest_length_fraction",
                                    "hinge_constant_over_length"};
    const char* integerKeywords[] = {"random_number_seed", "color"};
    // The value carries its own leading space, so an empty value leaves the bare keyword with
    // nothing after it.
    auto check = [](const std::string& keyword, const std::string& value) {
        SCOPED_TRACE(keyword + " [" + value + "]");
        std::string line = keyword + value + "\n";
        // A valid time step follows the bad line, so a reader that skipped bad lines would succeed
        // here and be noticed.
        Parsed p = parse("structure {\n" + line + "time_step 1\n}\n");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.err, kPrefix + "Bad " + keyword + " line: " + line + "\n");
    };
    for (const char* k : numberKeywords) {
        // The whole word has to be a number: 1e-9x and 1,5 both begin with a valid one and are
        // still refused.
        for (const char* v : {"", " abc", " 1e-9x", " 1,5"})
            check(k, v);
    }
    for (const char* k : integerKeywords) {
        // 1e3 is a whole number but not written as an integer, and the last two values lie one
        // step outside the 32-bit int range.
        for (const char* v : {"", " x", " 2.5", " 1e3", " 2147483648", " -2147483649"})
            check(k, v);
    }
}

// A number that is not finite (nan, inf, or one beyond the double range) would poison the whole
// run: its line is refused as a bad line, in whichever field it stands, even in one that a
// shorter line could leave out. Zero, negative and coinciding values stay accepted.
TEST(StructureReader, NumbersThatAreNotFiniteRefuseTheirLine) {
    const std::string masses = "mass a 1 0 0 0\nmass b 1 1e-8 0 0\nmass c 1 2e-8 0 0\n";
    // The lines are stored without a line end, which the test adds. An optional field behaves
    // differently here than with a plain word: "fast" as damping merely ends the reading of
    // fields, while NaN in the same place refuses the whole line.
    struct Case {
        std::string line;
        const char* keyword;
    } cases[] = {
        {"mass d nan 0 0 0", "mass"},
        {"mass d 1 inf 0 0", "mass"},
        {"mass d 1 0 -INF 0", "mass"},
        {"mass d 1 0 0 1e400", "mass"},
        {"mass d 1 0 0 0 2 NaN", "mass"},         // damping
        {"mass d 1 0 0 0 2 0.5 -1e999", "mass"},  // radius
        {"spring a b nan 1", "spring"},
        {"spring a b 1 inf", "spring"},
        {"spring a b 1 2 nan", "spring"},  // the third value
        {"hinge a b c infinity", "hinge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = parse(body(masses + c.line + "\n"));
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.err, kPrefix + "Bad " + c.keyword + " line: " + c.line + "\n\n");
        EXPECT_EQ(p.masses, &gMassSentinel);
    }
    for (const char* keyword :
         {"time_step", "random_force", "collision_spring_constant", "spring_damping_factor", "mass_damping",
          "mass_radius", "spring_constant_over_length", "rest_length_fraction",
          "hinge_constant_over_length"}) {
        // 1e309 is above the largest double, about 1.8e308, so it turns infinite on conversion
        // although it is written as an ordinary number.
        for (const char* value : {"nan", "-inf", "1e309"}) {
            const std::string line = std::string(keyword) + " " + value + "\n";
            SCOPED_TRACE(line);
            Parsed p = parse(body(line));
            EXPECT_FALSE(p.ok);
            EXPECT_EQ(p.err, kPrefix + "Bad " + keyword + " line: " + line + "\n");
        }
    }

    // Finite extremes, zeros, negatives and a coinciding spring are no refusal.
    Parsed p =
        parse(body("mass a 0 0 0 0 1 -0 0\nmass b -1e308 1e-320 0 0\nmass c 1 0 0 0\n"
                   "spring a c\nhinge a b c -0\nrandom_force 0\n"));
    // The x value 1e-320 is below the normal double range, where strtod may report a range error
    // although the result is finite. Refusing every range error would therefore wrongly reject
    // this file.
    ASSERT_TRUE(p.ok) << p.err;
    // Masses a and c both stand at the origin, so the derived constant is the default 1.0 divided
    // by a length of zero.
    EXPECT_TRUE(std::isinf(p.springs->spring_constant));
}

TEST(StructureReader, OnlyATimeStepGivesEmptyListsAndDefaults) {
    Parsed p = parse("structure {\ntime_step 2e-09\n}\n");
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out, "Parsing structure from input file\nDone parsing input file\n");
    // Null rather than the sentinel: on success the outputs are written even when there is nothing
    // to list.
    EXPECT_EQ(p.masses, nullptr);
    EXPECT_EQ(p.springs, nullptr);
    EXPECT_EQ(p.hinges, nullptr);
    // Exact comparison works because the literal and the file hold the same decimal number, and
    // both are converted to the nearest double.
    EXPECT_EQ(p.timeStep, 2e-09);
    EXPECT_EQ(p.randomForce, 5.0);
    EXPECT_EQ(p.collisionSpringConstant, 2.0);
    EXPECT_EQ(p.springDampingFactor, 0.0);
    EXPECT_EQ(p.seed, 42);
    EXPECT_TRUE(p.meta.empty());
}

// The time step and the seed are each given twice, and the later value must win. The second time
// step also has a zero-padded exponent, 1e-008, which must read as 1e-8.
TEST(StructureReader, GlobalSettingsTakeTheirLastValue) {
    Parsed p = parse(
        "structure {\ntime_step 1\nrandom_force 3.5e-11\ncollision_spring_constant 0.2\n"
        "spring_damping_factor 0.01\nrandom_number_seed -7\ntime_step 1e-008\nrandom_number_seed "
        "2147483647\n}\n");
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.timeStep, 1e-8);
    EXPECT_EQ(p.randomForce, 3.5e-11);
    EXPECT_EQ(p.collisionSpringConstant, 0.2);
    EXPECT_EQ(p.springDampingFactor, 0.01);
    // The largest 32-bit int is accepted; one more is refused in the test of bad setting lines.
    EXPECT_EQ(p.seed, 2147483647);
}

// After z come colour, damping and radius, all optional and read from left to right. The first
// word that does not fit its field ends the reading, and that field and the ones after it take the
// running settings.
TEST(StructureReader, MassFieldsAreReadPerWholeWord) {
    // The number 4294967298 is 2^32 + 2, so a reader that cut it to 32 bits would report colour 2
    // instead of the default 1.
    struct Case {
        const char* line;
        int color;
        double damping, radius;
    } cases[] = {
        {"mass a 1 0 0 0", 1, 3, 1e-08},
        {"mass a 1 0 0 0 2", 2, 3, 1e-08},
        {"mass a 1 0 0 0 2 0.5", 2, 0.5, 1e-08},
        {"mass a 1 0 0 0 2 0.5 4e-9", 2, 0.5, 4e-9},
        {"mass a 1 0 0 0 2 0.5 4e-9 extra words", 2, 0.5, 4e-9},
        {"mass a 1 0 0 0 2.5", 1, 3, 1e-08},            // 2.5 is no integer: not colour 2 and damping .5
        {"mass a 1 0 0 0 blue 0.5 4e-9", 1, 3, 1e-08},  // reading stops at the first bad field
        {"mass a 1 0 0 0 2 fast 4e-9", 2, 3, 1e-08},
        {"mass a 1 0 0 0 4294967298 0.5", 1, 3, 1e-08},  // does not fit an int
        {"mass a 1 0 0 0 -4 -0.5 -1", -4, -0.5, -1},     // senseless values are accepted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The fallback values 3 and 1e-08 differ from the built-in 5.0 and 0.2, which shows that
        // omitted fields follow the running settings. They must precede the mass line to affect
        // it.
        Parsed p = parse(body(std::string("mass_damping 3\nmass_radius 1e-08\n") + c.line + "\n"));
        ASSERT_TRUE(p.ok) << p.err;
        ASSERT_NE(p.masses, nullptr);
        EXPECT_EQ(p.masses->color, c.color);
        EXPECT_EQ(p.masses->damping, c.damping);
        EXPECT_EQ(p.masses->radius, c.radius);
        EXPECT_EQ(p.masses->mass, 1.0);
    }
}

TEST(StructureReader, RunningSettingsApplyToLaterLinesOnly) {
    Parsed p =
        parse(body("mass a 2 1 2 3\n"
                   "mass_damping 7\nmass_radius 0.5\ncolor 3\n"
                   "mass b 4 -1 -2 -3.5e-9\n"
                   "spring a b 1 2\n"
                   "color 5\n"
                   "hinge a b a 1\n"));
    ASSERT_TRUE(p.ok) << p.err;
    std::vector<mass_node*> m = massList(p.masses);
    ASSERT_EQ(m.size(), 2u);
    // Mass b was read last and so heads the list; a, read before any setting, must show the
    // built-in defaults.
    mass_node* b = m[0];
    mass_node* a = m[1];
    EXPECT_EQ(a->mass, 2);
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a->y, 2);
    EXPECT_EQ(a->z, 3);
    EXPECT_EQ(a->damping, 5.0);
    EXPECT_EQ(a->radius, 0.2);
    EXPECT_EQ(a->color, 1);
    EXPECT_EQ(b->mass, 4);
    EXPECT_EQ(b->z, -3.5e-9);
    EXPECT_EQ(b->damping, 7);
    EXPECT_EQ(b->radius, 0.5);
    EXPECT_EQ(b->color, 3);
    ASSERT_NE(p.springs, nullptr);
    // The spring was read while the colour was 3 and the hinge after it became 5. Both take the
    // running colour, not that of their masses, since a has colour 1.
    EXPECT_EQ(p.springs->color, 3);
    ASSERT_NE(p.hinges, nullptr);
    EXPECT_EQ(p.hinges->color, 5);
}

// Without two numbers after the names, both values are derived. Masses o and p are 5 apart (3-4-5
// triangle), giving a rest length of 5 * 0.5 = 2.5 and a constant of 10 / 5 = 2. The divisor is
// the full distance: dividing by the rest length would give 4.
TEST(StructureReader, SpringConstantsAreDerivedOrGiven) {
    const std::string masses =
        "mass o 1 0 0 0\nmass p 1 3 4 0\nrest_length_fraction 0.5\nspring_constant_over_length 10\n";
    // The third value falls back to 1e100 when it is missing or not a number, and a bad word there
    // does not disturb the two numbers before it.
    struct Case {
        const char* line;
        double restLength, springConstant, thirdValue;
    } cases[] = {
        {"spring o p", 2.5, 2.0, 1e100},
        {"spring o p stiff 7", 2.5, 2.0, 1e100},  // a word after the names: derived
        {"spring o p 1.5 8", 1.5, 8.0, 1e100},
        {"spring o p 1.5 8 -2", 1.5, 8.0, -2.0},
        {"spring o p 1.5 8 x", 1.5, 8.0, 1e100},
        {"spring p o", 2.5, 2.0, 1e100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = parse(body(masses + c.line + "\n"));
        ASSERT_TRUE(p.ok) << p.err;
        ASSERT_NE(p.springs, nullptr);
        EXPECT_EQ(p.springs->rest_length, c.restLength);
        EXPECT_EQ(p.springs->spring_constant, c.springConstant);
        EXPECT_EQ(p.springs->third_value, c.thirdValue);
        EXPECT_EQ(p.springs->color, 1);
    }

    // Defaults 1.0 and 1.0, and masses that coincide: an infinite constant, no refusal.
    Parsed p = parse(body("mass o 1 0 0 0\nmass p 1 0 2e-9 0\nmass q 1 0 2e-9 0\nspring o p\nspring p q\n"));
    ASSERT_TRUE(p.ok) << p.err;
    // The list is newest first, so s[0] is the spring between the coinciding masses p and q, and
    // s[1] is the one between o and p.
    std::vector<spring_node*> s = springList(p.springs);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1]->rest_length, 2e-9);
    EXPECT_EQ(s[1]->spring_constant, 1.0 / 2e-9);
    EXPECT_EQ(s[0]->rest_length, 0.0);
    EXPECT_TRUE(std::isinf(s[0]->spring_constant));
}

// Masses a and c are 4 apart, so the derived constant is 6 / 4 = 1.5. Mass b lies far off the line
// between them, so any use of its position would change the result.
TEST(StructureReader, HingeConstantComesFromTheFirstAndThirdMass) {
    const std::string masses =
        "mass a 1 0 0 0\nmass b 1 50 -20 7\nmass c 1 0 0 4\nhinge_constant_over_length 6\n";
    struct Case {
        const char* line;
        double constant;
    } cases[] = {
        {"hinge a b c", 1.5}, {"hinge c b a", 1.5}, {"hinge a b c 0.25", 0.25}, {"hinge a b c soft", 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = parse(body(masses + c.line + "\n"));
        ASSERT_TRUE(p.ok) << p.err;
        ASSERT_NE(p.hinges, nullptr);
        EXPECT_EQ(p.hinges->hinge_constant, c.constant);
    }
    Parsed p = parse(body(masses + "hinge c b a\n"));
    ASSERT_TRUE(p.ok);
    std::vector<mass_node*> m = massList(p.masses);  // c, b, a
    // The masses keep the order in which the line names them; the ends are not sorted, although
    // swapping them leaves the constant the same.
    EXPECT_EQ(p.hinges->mass1, m[0]);
    EXPECT_EQ(p.hinges->mass2, m[1]);
    EXPECT_EQ(p.hinges->mass3, m[2]);
}

TEST(StructureReader, ListsComeBackNewestFirst) {
    Parsed p =
        parse(body("mass 0 1 0 0 0\nmass 1 1 1 0 0\nmass 2 1 2 0 0\n"
                   "spring 0 1\nspring 1 2\nhinge 0 1 2\nhinge 2 1 0\n"));
    ASSERT_TRUE(p.ok) << p.err;
    std::vector<mass_node*> m = massList(p.masses);
    ASSERT_EQ(m.size(), 3u);
    // Each mass has its own number as x, so the expected values run 2, 1, 0 from the head.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m[k]->x, 2 - k);
    std::vector<spring_node*> s = springList(p.springs);
    ASSERT_EQ(s.size(), 2u);
    // The head is "spring 1 2", and in the reversed mass list mass 1 is m[1] and mass 2 is m[0].
    EXPECT_EQ(s[0]->mass1, m[1]);
    EXPECT_EQ(s[0]->mass2, m[0]);
    EXPECT_EQ(s[1]->mass1, m[2]);
    EXPECT_EQ(s[1]->mass2, m[1]);
    ASSERT_NE(p.hinges, nullptr);
    EXPECT_EQ(p.hinges->mass1, m[0]);
    ASSERT_NE(p.hinges->next, nullptr);
    EXPECT_EQ(p.hinges->next->mass1, m[2]);
    EXPECT_EQ(p.hinges->next->next, nullptr);
}

// Lines before the structure line count as metadata by their first four letters, so "metadata"
// qualifies. Extra words after the opening brace, blank lines in the body and text after the
// closing brace are all accepted.
TEST(StructureReader, MetadataClosingLineAndWhatFollows) {
    const std::string text =
        "meta collision_scheme 1\nmetadata of the model\nmeta\n"
        "structure { anything here\ntime_step 1\n\n   \t\n}closing text\n"
        "\nMassColors\nnot a structure line\n";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.err;
    ASSERT_EQ(p.meta.size(), 3u);
    EXPECT_EQ(p.meta[0], "meta collision_scheme 1\n");
    EXPECT_EQ(p.meta[1], "metadata of the model\n");
    EXPECT_EQ(p.meta[2], "meta\n");
    // The reader must stop exactly after the closing line, so that a caller can go on reading
    // other sections from the same stream.
    EXPECT_EQ(p.rest, "\nMassColors\nnot a structure line\n");

    // On failure the metadata read so far is kept, the stale list emptied.
    Parsed bad = parse("meta one\nmeta two\nstructure\n");
    EXPECT_FALSE(bad.ok);
    ASSERT_EQ(bad.meta.size(), 2u);
    EXPECT_EQ(bad.meta[1], "meta two\n");
}

// A carriage return acts as white space between words but stays in stored metadata and quoted
// lines. The closing brace has no line end and must still close the structure.
TEST(StructureReader, CarriageReturnsAndMissingFinalLineEnd) {
    Parsed p = parse(
        "meta m\r\nstructure {\r\ntime_step 1e-9\r\nmass a 1 0 0 0 3\r\nmass b 1 1e-008 0 0\r\n"
        "spring a b\r\n}");
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.meta[0], "meta m\r\n");
    ASSERT_NE(p.masses, nullptr);
    EXPECT_EQ(p.masses->x, 1e-8);
    // Colour 3 is the last word before a carriage return; if that character stuck to the word, it
    // would be no integer and the colour would fall back to 1.
    EXPECT_EQ(p.masses->next->color, 3);
    EXPECT_EQ(p.springs->rest_length, 1e-8);

    Parsed bad = parse("structure {\r\ntime_step 1e-9\r\nfoo\r\n}\r\n");
    EXPECT_EQ(bad.err, kPrefix + "Unrecognized keyword on line: foo\r\n\n");
}

TEST(StructureReader, LinesAndNamesOfAnyLengthAreReadWhole) {
    // A line longer than 1022 characters whose tail, split off, would read as a line of its own.
    const std::string padded = "mass a 1 0 0 0" + std::string(1100, ' ') + "7\n";
    // Both names are 1024 characters long and differ only in the last one, so cutting them to 1023
    // would make them equal.
    const std::string longName = std::string(1023, 'q') + "1";
    const std::string otherName = std::string(1023, 'q') + "2";
    const std::string longMeta = "meta " + std::string(5000, 'm') + "\n";
    Parsed p =
        parse(longMeta + "structure {\ntime_step 1e-9\n" + padded + "mass " + longName + " 1 3 4 0\nmass " +
              otherName + " 1 6 8 0\nspring a " + longName + "\nspring " + otherName + " a\n}\n");
    // The message may quote a whole line, so only its first 200 characters are shown to keep the
    // test output readable.
    ASSERT_TRUE(p.ok) << p.err.substr(0, 200);
    ASSERT_EQ(p.meta.size(), 1u);
    EXPECT_EQ(p.meta[0], longMeta);
    std::vector<mass_node*> m = massList(p.masses);
    ASSERT_EQ(m.size(), 3u);
    // The 7 after 1100 spaces is the colour of mass a, which proves that the end of the long line
    // was read as part of it.
    EXPECT_EQ(m[2]->color, 7);
    std::vector<spring_node*> s = springList(p.springs);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1]->mass2, m[1]);
    // The two long-named masses lie at (3, 4) and (6, 8), so distances of 5 and 10 from a show
    // which of them each spring found.
    EXPECT_EQ(s[1]->rest_length, 5.0);
    EXPECT_EQ(s[0]->mass1, m[0]);
    EXPECT_EQ(s[0]->rest_length, 10.0);

    // Names that agree on their first 1023 characters are still different masses.
    Parsed twin = parse(body("mass " + longName + " 1 0 0 0\nmass " + otherName + " 1 0 0 0\n"));
    EXPECT_TRUE(twin.ok) << twin.err.substr(0, 200);
    Parsed repeated = parse(body("mass " + longName + " 1 0 0 0\nmass " + longName + " 1 0 0 0\n"));
    EXPECT_EQ(repeated.err, kPrefix + "Mass name repeated: " + longName + "\n");
    Parsed unknown =
        parse(body("mass " + longName + " 1 0 0 0\nmass b 1 0 0 0\nspring b " + otherName + "\n"));
    EXPECT_EQ(unknown.err, kPrefix + "Could not find masses: b " + otherName + "\n");
}

// A file that opens but cannot be read, or memory that runs out, is no end of file.
TEST(StructureReader, ReadErrorsAndExhaustedMemoryFailWithTheirCause) {
    // On Linux, fopen opens a directory for reading and only the first read fails, so the error
    // reaches the reader rather than this call.
    Parsed directory = parseFile(std::fopen(testutil::tempDir().c_str(), "r"));
    EXPECT_FALSE(directory.ok);
    EXPECT_EQ(directory.err, kPrefix + "Could not read the file: Is a directory\n");
    EXPECT_EQ(directory.masses, &gMassSentinel);
    EXPECT_EQ(directory.timeStep, -12);

    // With the address space capped: /dev/zero is one endless line, so getline runs out of memory;
    // a 40 MB name fits the line buffer, but not the copies of it the reader makes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cap is set inside the child's statement, so it never limits the test process itself.
    // Exit status 0 means the reader refused the file, and the anchored pattern allows no other
    // output on standard error.
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(64 << 20);
            parseAndExit(std::fopen("/dev/zero", "r"));
        },
        ::testing::ExitedWithCode(0),
        "^parse_structure_from_file: Could not read the file: Cannot allocate memory\n$");
    // The file is written before the cap is set, so that building it cannot be what runs out of
    // memory. The text stays alive and uses about 40 of the 150 MiB before the reader makes its
    // first allocation.
    EXPECT_EXIT(
        {
            FILE* file = std::tmpfile();
            const std::string text = body("mass " + std::string(40 << 20, 'n') + " 1 0 0 0\n");
            std::fwrite(text.data(), 1, text.size(), file);
            std::rewind(file);
            testutil::capAddressSpace(150 << 20);
            parseAndExit(file);
        },
        ::testing::ExitedWithCode(0),
        "^parse_structure_from_file: Could not read the file: Cannot allocate memory\n$");
}

TEST(StructureReader, DamagedFilesEitherParseOrGiveOneMessage) {
    const std::string valid = testutil::readFile(testutil::sourcePath("examples/trimer.cfg"));
    // The example must parse undamaged, or the checks below would say little about damage.
    ASSERT_TRUE(parse(valid).ok);

    // Success must be silent. A failure must begin with the prefix and not contain it again, which
    // means exactly one message; which message it is does not matter here.
    auto check = [](const std::string& text) {
        Parsed p = parse(text);
        if (p.ok) {
            EXPECT_EQ(p.err, "");
            return;
        }
        EXPECT_EQ(p.err.rfind(kPrefix, 0), 0u) << p.err;
        EXPECT_EQ(p.err.find(kPrefix, 1), std::string::npos) << p.err;
    };
    // Cuts the file at every length from empty to one byte short, so it ends inside each word,
    // number and line once.
    for (size_t n = 0; n < valid.size(); ++n)
        check(valid.substr(0, n));

    // The standard fixes the sequence of mt19937, so the constant seed gives the same damage on
    // each run and a failure can be repeated.
    std::mt19937 random(20270101);
    // Mostly characters the format itself uses, so that edits often yield nearly valid lines. The
    // byte 0xff equals EOF when held in a signed char, a classic way to mistake data for the end
    // of the file.
    const std::string alphabet = " \t\r\n{}-+.e0123456789abcmeta_spring\x01\xff";
    for (int variant = 0; variant < 3000; ++variant) {
        std::string text = valid;
        int edits = 1 + static_cast<int>(random() % 8);
        // Erasing can empty the text; the loop must then stop, because the next line would take a
        // remainder by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
                case 0: text[at] = c; break;
                // The count may run past the end, where std::string erases only what is there.
                case 1: text.erase(at, 1 + random() % 12); break;
                case 2: text.insert(at, 1 + random() % 3, c); break;
                // Runs of up to 2000 equal characters make very long words, numbers and blank
                // stretches; when the character is a line end, they make many empty lines.
                default: text.insert(at, std::string(1 + random() % 2000, c)); break;
            }
        }
        check(text);
    }
}

}  // namespace

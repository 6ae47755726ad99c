// Guards the generators' shared command line, model values, usage texts and structure header.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generatorCommon.h"
#include "limitedRun.h"
#include "spindleTestFiles.h"

namespace {

// Runs the parser on `words` (the program name is added in front). The result keeps the words,
// since the output file name points into them.
struct parsed {
    // The argv entries built by parse, and options.outputFileName with them, point into these
    // strings. Returning or moving a parsed hands over the vector's buffer, so those pointers stay
    // good. A copy gets strings of its own while its outputFileName still points into the
    // original's, so the original must outlive it.
    std::vector<std::string> words;
    bool ok;
    generatorOptions options;
    // Everything the parser wrote to stderr, message and usage text together; tests compare it
    // whole where the order of the two matters.
    std::string err;
};

// Wraps one parser call: builds a C-style argv from the words, captures stderr around the call and
// returns verdict, options and text together. The defaults suit the chain generators; pass a
// usage, a callback and its context to parse as genfuse does.
parsed parse(const std::vector<std::string>& words, generatorUsage usage = generatorUsageChains,
             generatorOwnOptionParser own = nullptr, void* context = nullptr) {
    parsed result;
    result.words = words;
    // The name "gen" stands at argv[0], as in a real process, and it is the name usageText prints,
    // so the two texts can be compared.
    result.words.insert(result.words.begin(), "gen");
    std::vector<char*> argv;
    // Pointers are taken only after the insertion above, which may move the strings. &w[0] gives a
    // writable, null-terminated buffer, even for an empty word.
    for (std::string& w : result.words)
        argv.push_back(&w[0]);
    // The closing null follows the C convention for argv and is not counted: the parser is told
    // words.size(), so for one option and its value argc is 3 while argv holds 4 entries.
    argv.push_back(nullptr);
    // GoogleTest allows one stderr capture at a time, so nothing between this line and
    // GetCapturedStderr may start another, usageText included.
    testing::internal::CaptureStderr();
    result.ok = parse_generator_command_line(static_cast<int>(result.words.size()), argv.data(), usage,
                                             &result.options, own, context);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// Gives the usage text as a string, for comparison with what a refused parse printed. It captures
// stderr itself, so call it only when no other capture is running.
std::string usageText(generatorUsage usage) {
    testing::internal::CaptureStderr();
    print_generator_usage("gen", usage);
    return testing::internal::GetCapturedStderr();
}

// The expected text is spelled out here and not taken from print_generator_usage, so any change to
// the printed wording fails the tests. Adjacent literals are joined by the compiler: a line of
// output ends only where \n stands.
const char* const chainsUsage =
    "Usage: gen [-option value] [outfile]\n"
    "     outfile: Name of the output file to write to (default stdout)\n"
    "     -chain_length (microns) (default 1)\n"
    "     -node_separation (microns) (default 0.01\n"
    "     -temperature (Celsius) (default 25)\n"
    "     -viscosity (centiPoise) (default 1.5e-5)\n"
    "         (Water = 1, but we use this to scale time)\n"
    "         (Smaller runs faster but can make the simulation unstable)\n"
    "     -damping_radius_factor: Multiplied by node_separation to determine effective radius for "
    "damping (ratio) (default 0.8)\n"
    "     -time_step (nanoseconds) (default 2)\n"
    "         (Longer time steps run faster but can make the simulation unstable\n"
    "     -modulus: Young's modulus of DNA (gigaPascal) (default 2)\n"
    "     -dna_radius: Radius of B-form DNA (nanometers) (default 0.6)\n"
    "         (The collision/visual radius will be larger than this)\n"
    "     -collision_radius_factor: Fraction of distance collision spheres will cover (default 0.9)\n"
    "     -collision_force_factor: Number of times the spring constant to use for collision "
    "response (default 0.25)\n"
    "     -spring_damping_factor: Ratio of drag constant from relative velocity of springs to "
    "spring constants (default 0)\n"
    "    -seed: Specify the seed value for the random number generator\n"
    "        (default is 42)\n";

// Only the first 13 lines of the spindle text, up to and including -viscosity; the test below adds
// the rest from chainsUsage. It lists no -chain_length, which genfuse takes for a file name.
const char* const spindleUsageHead =
    "Usage: gen [-cohesin_offset_microns O] [-cohesin_x_offset_microns O] [-basis_order k] "
    "[-missing_condensin x1,x2,x3..] [-nochromatin] [-nocohesin] [-nocondensin] [-option value] "
    "[outfile]\n"
    "     outfile: Name of the output file to write to (default stdout)\n"
    "     -cohesin_offet_microns: Specify offset (default 0.22)\n"
    "     -cohesin_x_offet_microns: Specify offset (default 0, 0.0255 is radius of cohesin)\n"
    "     -basis_order: Specify the spline basis order (default 4)\n"
    "     -missing_condensin: Specify the condensin number, separate by comma (range 1-128)\n"
    "     -nochromatin: Turn off DNA loops\n"
    "     -nocohesin: Turn off cohesin loops\n"
    "     -nocondensin: Turn off condensin staples\n"
    "   Other options:\n"
    "     -node_separation (microns) (default 0.01\n"
    "     -temperature (Celsius) (default 25)\n"
    "     -viscosity (centiPoise) (default 1)\n";

TEST(GeneratorCommandLine, UsageTextsAreVerbatim) {
    EXPECT_EQ(usageText(generatorUsageChains), chainsUsage);
    // genfuse's lines 14 to 25 are the chain generators' lines 8 to 19.
    const std::string chains = chainsUsage;
    size_t tail = 0;
    for (int line = 0; line < 7; ++line)
        tail = chains.find('\n', tail) + 1;
    // Head and shared tail are compared as one string, so an extra line between them fails as
    // well.
    EXPECT_EQ(usageText(generatorUsageSpindle), spindleUsageHead + chains.substr(tail));
}

TEST(GeneratorCommandLine, ValuesReadLikeAtofAndAtoi) {
    // Only the program name is passed, so argc is 1. That is a valid command line: the defaults
    // stand, nothing is printed and the file name stays null.
    const parsed defaults = parse({});
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.options.outputFileName, nullptr);
    EXPECT_EQ(defaults.options.chainLength, 1);
    EXPECT_EQ(defaults.options.nodeSeparation, 0.01);
    EXPECT_EQ(defaults.options.randomNumberSeed, 42);
    EXPECT_EQ(defaults.err, "");

    // The file name stands between two options on purpose: the words after it must still be read
    // as options. The values mix whole numbers, fractions and exponents, and nearly all differ
    // from the defaults, so an option that is not stored shows up.
    const parsed all = parse({"-chain_length",
                              "2.5",
                              "-node_separation",
                              "0.02",
                              "-temperature",
                              "30",
                              "-viscosity",
                              "1.5e-5",
                              "-damping_radius_factor",
                              "1",
                              "-time_step",
                              "3",
                              "-modulus",
                              "1.5",
                              "-dna_radius",
                              "1e0",
                              "-collision_radius_factor",
                              "0.5",
                              "out.txt",
                              "-collision_force_factor",
                              "2",
                              "-spring_damping_factor",
                              "0.125",
                              "-random_number_seed",
                              "3.9"});
    ASSERT_TRUE(all.ok) << all.err;
    const generatorOptions& o = all.options;
    // The exact comparison is right here: "2.5" or "0.02" converted at run time must give the same
    // double as the literal in the source.
    EXPECT_EQ(o.chainLength, 2.5);
    EXPECT_EQ(o.nodeSeparation, 0.02);
    EXPECT_EQ(o.temperature, 30);
    EXPECT_EQ(o.viscosity, 1.5e-5);
    EXPECT_EQ(o.dampingRadiusFactor, 1);
    EXPECT_EQ(o.timeStep, 3);
    EXPECT_EQ(o.modulus, 1.5);
    EXPECT_EQ(o.dnaRadius, 1);
    EXPECT_EQ(o.collisionRadiusFactor, 0.5);
    EXPECT_EQ(o.collisionForceFactor, 2);
    EXPECT_EQ(o.springDampingFactor, 0.125);
    EXPECT_EQ(o.randomNumberSeed, 3);  // atoi stops at the point
    // Compares characters; the pointer itself leads into all.words, which is why `all` has to stay
    // in scope.
    EXPECT_STREQ(o.outputFileName, "out.txt");

    // Trailing text is ignored; a word that is no number reads as 0.
    const parsed loose = parse({"-temperature", "12abc", "-random_number_seed", "seven"});
    ASSERT_TRUE(loose.ok);
    EXPECT_EQ(loose.options.temperature, 12);
    EXPECT_EQ(loose.options.randomNumberSeed, 0);
}

TEST(GeneratorCommandLine, RefusedCommandLinesPrintTheUsage) {
    // Each row is a whole command line that must fail. `why` is not checked against the output; it
    // only labels a failing row.
    const struct {
        std::vector<std::string> words;
        const char* why;
    } cases[] = {
        {{"-node_separation"}, "value option as the last word"},
        {{"out.txt", "-time_step"}, "value option as the last word"},
        {{"a.txt", "b.txt"}, "second file name"},
        {{"-bogus", "out.txt"}, "unknown dash word is the file name, out.txt a second one"},
        {{"-seed", "5"}, "-seed is no option"},
        {{"-node_separation", "0"}, "zero separation would never end"},
        {{"-node_separation", "-0.01"}, "negative separation would never end"},
        {{"-node_separation", "abc"}, "a word that reads as zero"},
        {{"-node_separation", "nan"}, "NaN separation"},
        {{"-node_separation", "inf"}, "infinite separation"},
        {{"-chain_length", "inf"}, "infinite chain length would never end"},
        {{"-chain_length", "nan"}, "NaN chain length"},
    };
    for (const auto& c : cases) {
        const parsed p = parse(c.words);
        EXPECT_FALSE(p.ok) << c.why;
        // Searched for and not compared whole, since some refusals put a message of their own in
        // front of the usage text.
        EXPECT_NE(p.err.find(chainsUsage), std::string::npos) << c.why << "\n" << p.err;
    }
    // A value of a refused separation says what was wrong before the usage text.
    EXPECT_EQ(parse({"-node_separation", "0"}).err.find("node separation"), 4u);
    // A negative or zero chain length is allowed: it writes fewer beads, not forever.
    EXPECT_TRUE(parse({"-chain_length", "-1"}).ok);
}

// Every physical option but the separation and the chain length (which have messages of their
// own): a value that is not finite is refused by name, however it is written; odd finite values pass.
TEST(GeneratorCommandLine, OptionsThatAreNotFiniteAreRefusedByName) {
    // When a physical option is added to the parser, add it here too; the loops below then run it
    // through every refused and every odd value.
    const char* const options[] = {"-temperature",
                                   "-viscosity",
                                   "-damping_radius_factor",
                                   "-time_step",
                                   "-modulus",
                                   "-dna_radius",
                                   "-collision_radius_factor",
                                   "-collision_force_factor",
                                   "-spring_damping_factor"};
    // `word` is what the user types and `printed` how the refusal shows it. The two differ where
    // the conversion changes the form: "-infinity" prints as -inf, and "1e999" is beyond the range
    // of a double and becomes inf.
    const struct {
        const char* word;
        const char* printed;
    } values[] = {{"nan", "nan"}, {"inf", "inf"}, {"-infinity", "-inf"}, {"1e999", "inf"}};
    for (const char* option : options) {
        for (const auto& v : values) {
            const parsed p = parse({option, v.word, "out.txt"});
            EXPECT_FALSE(p.ok) << option << " " << v.word;
            // The whole of stderr is compared, so the message has to come first, the usage text
            // must follow directly, and nothing else may be printed.
            EXPECT_EQ(p.err, std::string("The value of ") + option + " must be a finite number, not " +
                                 v.printed + ".\n" + chainsUsage)
                << option << " " << v.word;
        }
        // The parser asks only for a finite number: zero, a huge negative and a value below the
        // smallest normal double (about 2.2e-308) all pass. Whether the model can use them is
        // settled later; -time_step 0 passes here and is refused in the GeneratorModel tests
        // through its infinite random force.
        for (const char* odd : {"0", "-1e300", "1e-310"}) {
            const parsed p = parse({option, odd});
            EXPECT_TRUE(p.ok) << option << " " << odd << "\n" << p.err;
        }
    }
    // The spindle's usage text follows the same refusal.
    const parsed spindle = parse({"-viscosity", "nan"}, generatorUsageSpindle);
    EXPECT_EQ(spindle.err, "The value of -viscosity must be a finite number, not nan.\n" +
                               usageText(generatorUsageSpindle));
}

// genfuse's own options: a flag, a value option and a refused value.
int spindleOption(int argc, char** argv, int index, void* context) {
    // The context pointer comes through the parser unchanged and must be the vector the test
    // passed. The return value tells the parser how many words were used: 1 for a flag, 2 for an
    // option with its value, 0 for a word that is not ours, -1 to refuse the command line.
    std::vector<std::string>* seen = static_cast<std::vector<std::string>*>(context);
    if (strcmp(argv[index], "-flag") == 0) {
        seen->push_back("flag");
        return 1;
    }
    if (strcmp(argv[index], "-basis_order") == 0) {
        // The bounds test has to come first: when the option is the last word, argv[index + 1] is
        // the closing null, which atoi must not be given. "0" and a word that is no number both
        // read as 0 and are refused.
        if (index + 1 >= argc || atoi(argv[index + 1]) < 1) return -1;
        seen->push_back(std::string("order ") + argv[index + 1]);
        return 2;
    }
    return 0;
}

TEST(GeneratorCommandLine, OwnOptionsFollowTheCommonOnes) {
    std::vector<std::string> seen;
    // The callback's counts steer the walk. After "-flag" returns 1, "-basis_order" returns 2 and
    // its "3" is passed over; were only 1 returned, "3" would be taken as the file name and
    // out.txt as a second one.
    const parsed p = parse({"-flag", "-basis_order", "3", "-temperature", "20", "out.txt"},
                           generatorUsageSpindle, spindleOption, &seen);
    ASSERT_TRUE(p.ok) << p.err;
    // Order and content both count: the own options arrive in command-line order, once each, and
    // the common option and the file name leave no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"flag", "order 3"}));
    EXPECT_EQ(p.options.temperature, 20);
    EXPECT_STREQ(p.options.outputFileName, "out.txt");

    const parsed refused = parse({"-basis_order", "0"}, generatorUsageSpindle, spindleOption, &seen);
    EXPECT_FALSE(refused.ok);
    // A -1 from the callback brings the usage text alone. A callback that wants to explain its
    // refusal has to print the reason itself.
    EXPECT_EQ(refused.err, usageText(generatorUsageSpindle));

    // genfuse has no chain length: the word is its output file name.
    const parsed noLength = parse({"-chain_length"}, generatorUsageSpindle, spindleOption, &seen);
    ASSERT_TRUE(noLength.ok);
    EXPECT_STREQ(noLength.options.outputFileName, "-chain_length");
    // With a value behind it the line fails, because "2" is then a second file name.
    EXPECT_FALSE(parse({"-chain_length", "2"}, generatorUsageSpindle, spindleOption, &seen).ok);
}

TEST(GeneratorModel, DerivedValuesHaveTheDocumentedBits) {
    generatorOptions options;
    // A factor of 1 instead of the default 0.8 makes the effective damping radius equal the
    // separation, 1e-08.
    options.dampingRadiusFactor = 1;
    const generatorModel m = derive_generator_model(&options);
    // The options come in everyday units and the model holds SI values: 1 micron is 1e-06 m, 25
    // Celsius is 298.15 K, 1 centiPoise is 0.001 Pa s. The comparisons are exact, so reordering a
    // product in the derivation can fail them through the last digit alone.
    EXPECT_EQ(m.chainLength, 1e-06);
    EXPECT_EQ(m.separation, 1e-08);
    EXPECT_EQ(m.temperature, 298.15);
    EXPECT_EQ(m.viscosity, 0.001);
    EXPECT_EQ(m.timeStep, 2e-09);
    EXPECT_EQ(m.modulus, 2e+09);
    EXPECT_EQ(m.dnaRadius, 6e-10);
    EXPECT_EQ(m.beadMass, 3.3888888888888893e-20);
    // Equals modulus * pi * radius squared / separation: 2e9 * 3.14159 * 3.6e-19 / 1e-8 =
    // 0.226195. The collision spring constant below is a quarter of it, by the default
    // -collision_force_factor of 0.25.
    EXPECT_EQ(m.springConstant, 0.22619467105846508);
    EXPECT_EQ(m.hingeConstant, 4.071504079052372e-12);
    EXPECT_EQ(m.randomForce, 2.785541148155766e-11);
    EXPECT_EQ(m.massDamping, 5.562164042421272e+09);
    EXPECT_EQ(m.effectiveDampingRadius, 1e-08);
    // Half the separation times the collision radius factor, 0.5 * 1e-8 * 0.9. The trailing 1 is
    // rounding and belongs to the expected value.
    EXPECT_EQ(m.collisionRadius, 4.500000000000001e-09);
    EXPECT_EQ(m.collisionSpringConstant, 0.05654866776461627);
}

// Options finite each whose derived value is not: every generator names the value and its options
// before any output exists, the first in the order derived. Finite odd values are written.
TEST(GeneratorModel, ValuesThatAreNotFiniteAreRefusedByEveryGenerator) {
    const std::string dir = testutil::tempDir();
    // genfuse reads its control points from its working directory, so the file has to be there for
    // its runs to get as far as the model.
    testutil::writeFile(dir + "/spindle_chromatin_control_points.txt",
                        spindletest::controlPointText(spindletest::hairpinCurves()));
    // Rows push one derived value out of range while those checked before it stay finite.
    // Viscosity 1e300 scales mass_damping from about 4.4e9 to 4.4e309, beyond a double, but
    // random_force grows only with the square root. At -300 Celsius the temperature is -26.85 K,
    // and the root of a negative number is NaN.
    const struct {
        std::vector<std::string> words;
        // The middle of the message: the loop below adds "The " in front and "; no file was
        // written." behind, and expects the same text from each generator.
        const char* value;
    } cases[] = {
        {{"-node_separation", "1e308"}, "bead mass derived from -node_separation is not finite (inf)"},
        {{"-dna_radius", "1e200"},
         "spring constant derived from -node_separation, -modulus and -dna_radius is not finite (inf)"},
        {{"-node_separation", "1e-160"},
         "hinge constant derived from -node_separation, -modulus and -dna_radius is not finite (inf)"},
        {{"-time_step", "0"},
         "random_force derived from -node_separation, -temperature, -viscosity and -time_step "
         "is not finite (inf)"},
        {{"-temperature", "-300"},  // below absolute zero
         "random_force derived from -node_separation, -temperature, -viscosity and -time_step "
         "is not finite (nan)"},
        {{"-viscosity", "-1"},
         "random_force derived from -node_separation, -temperature, -viscosity and -time_step "
         "is not finite (nan)"},
        {{"-node_separation", "1e10", "-damping_radius_factor", "1e305"},
         "effective_damping_radius derived from -node_separation and -damping_radius_factor "
         "is not finite (inf)"},
        {{"-viscosity", "1e300"},
         "mass_damping derived from -viscosity, -node_separation and -damping_radius_factor "
         "is not finite (inf)"},
        {{"-node_separation", "1e10", "-collision_radius_factor", "1e306"},
         "mass_radius derived from -node_separation and -collision_radius_factor is not finite (inf)"},
        {{"-modulus", "1e10", "-collision_force_factor", "1e308"},
         "collision_spring_constant derived from -node_separation, -modulus, -dna_radius and "
         "-collision_force_factor is not finite (inf)"},
    };
    // Odd but finite results must go through. A damping factor of -1 only turns the sign of the
    // 5.56216e+09 found for factor 1, and a modulus of 0 makes the springs, and so the collision
    // springs, 0.
    const struct {
        std::vector<std::string> words;
        const char* line;
    } accepted[] = {
        {{"-damping_radius_factor", "-1"}, "\n  mass_damping -5.56216e+09\n"},
        {{"-modulus", "0"}, "\n  collision_spring_constant 0\n"},
    };
    for (const char* generator : {"genstrand", "genhoop", "genfuse"}) {
        for (const auto& c : cases)
            generatortest::expectRefused(generator, c.words, dir,
                                         std::string("The ") + c.value + "; no file was written.\n");
        for (const auto& a : accepted) {
            const testutil::ProcessResult r = generatortest::runLimited(generator, a.words, dir);
            EXPECT_EQ(r.status, 0) << generator << " " << a.words[0] << "\n" << r.err;
            // The newlines and the indent in the searched text tie the match to a complete header
            // line, not to part of a longer number.
            EXPECT_NE(r.out.find(a.line), std::string::npos) << generator << " " << a.words[0];
        }
    }
}

// Counts as the position loops step, by repeated addition; past the mass limit they stop at
// limit + 1, which is refused, while the limit itself fits.
TEST(GeneratorMassCount, StepsCountByRepeatedAdditionAndTheLimitIsExact) {
    // 2 to the power 31, one more than the largest mass count allowed. It stands for "too many",
    // whatever the true count would be.
    const size_t beyond = 2147483648u;
    // Positions start at 0 and grow by `step`. With bound 3 and step 1 they are 0, 1, 2, and 3 as
    // well when the bound is inclusive, so the count is 3 or 4. An inclusive bound of 0 still has
    // one position, a negative bound none.
    const struct {
        double bound, step;
        bool inclusive;
        size_t count;
    } cases[] = {
        {3, 1, false, 3},
        {3, 1, true, 4},
        {0, 1, false, 0},
        {0, 1, true, 1},
        {-1, 1, true, 0},
        {1, 0.1, false, 11},  // ten additions of 0.1 give 0.9999999999999999, still below 1
        {0.3, 0.1, true, 3},  // three give 0.30000000000000004, above 0.3
        {2147483646.5, 1, false, 2147483647},
        {2147483647.5, 1, false, beyond},
        {3e9, 1, false, beyond},       // stepping stops past the limit
        {1e300, 1, false, beyond},     // far beyond: not stepped at all
        {5e-8, 1e-24, false, beyond},  // steps below the rounding of the sum, which would stall
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepped_position_count(c.bound, c.step, c.inclusive), c.count)
            << c.bound << " " << c.step << " " << c.inclusive;

    // One capture spans both calls, so the comparison at the end also shows that the count that
    // fits prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(generator_mass_count_fits(2147483647u, "-a"));
    EXPECT_FALSE(generator_mass_count_fits(beyond, "-a and -b"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The model would need more than 2147483647 masses, the most a structure file can number "
              "(set by -a and -b); no file was written.\n");
}

std::string headerText(const generatorOptions& options) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream (POSIX) allocates and grows the buffer itself. `text` and `size` are reliable
    // only after a flush or close, and the buffer is the caller's to free.
    FILE* out = open_memstream(&text, &size);
    const generatorModel model = derive_generator_model(&options);
    write_structure_header(out, &options, &model);
    // Closing must come before the copy below, as it writes out what the stream still holds and
    // sets the final pointer and size.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(GeneratorHeader, DefaultHeaderIsExact) {
    // The meta lines repeat the options in the user's units, except the damping radius, which is
    // in metres: 0.8 * 1e-8 = 8e-09. random_force is the same as for factor 1 in the model test,
    // so the damping factor does not enter it. The brace stays open because the masses follow the
    // header.
    EXPECT_EQ(headerText(generatorOptions()),
              "meta temperature_Celsius 25\n"
              "meta viscosity_centiPoise 1\n"
              "meta effective_damping_radius 8e-09\n"
              "meta dna_modulus_gigaPascal 2\n"
              "meta dna_radius_nanometers 0.6\n"
              "meta damping_radius_factor 0.8\n"
              "structure {\n"
              "  random_force 2.78554e-11\n"
              "  mass_damping 4.44973e+09\n"
              "  mass_radius 4.5e-09\n"
              "  time_step 2e-09\n"
              "  collision_spring_constant 0.0565487\n"
              "  spring_damping_factor 0\n"
              "  random_number_seed 42\n"
              "  color 1\n");
}

TEST(GeneratorHeader, ElementLinesKeepTheirIndent) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // The flag decides on the two leading spaces and changes nothing else in the line.
    write_spring_line(out, true, 0, 1, 1e-08, 0.22619467105846508);
    // The largest 32-bit unsigned number; printed as a signed int it would come out as -1.
    write_spring_line(out, false, 4294967295u, 7, 1.5, 2);
    write_hinge_line(out, true, 0, 1, 2, 4.071504079052372e-12);
    write_hinge_line(out, false, 3, 4, 5, 1e100);
    fclose(out);
    EXPECT_EQ(std::string(text, size),
              "  spring 0 1 1e-08 0.226195\n"
              "spring 4294967295 7 1.5 2\n"
              "  hinge 0 1 2 4.0715e-12\n"
              "hinge 3 4 5 1e+100\n");
    free(text);
}

}  // namespace

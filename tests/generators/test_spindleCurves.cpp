// Guards the spindle curve mathematics: knots, B-spline basis, sampling, resampling, staples and rings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "spindleCurves.h"
#include "spindleTestFiles.h"

namespace {

// Clamped knots written out: k zeros, 1 ... n - k, then k times n - k + 1.
std::vector<int> clampedKnots(int n, int k) {
    // For n = 5 and k = 3 this gives 0 0 0 1 2 3 3 3: n + k knots in all. With k = n there are no
    // inner knots, just k zeros and k ones.
    std::vector<int> knots(k, 0);
    for (int i = 1; i <= n - k; ++i)
        knots.push_back(i);
    knots.insert(knots.end(), k, n - k + 1);
    return knots;
}

// One weight for each of the 32 control points used throughout these tests. Equal weights cancel
// out and leave the plain B-spline.
std::vector<float> unitWeights() {
    return std::vector<float>(32, 1.0f);
}

// The test curves are in micrometres and the code under test works in metres. Each coordinate is
// cut to single precision before it is scaled, so the products are floats too.
std::vector<curvePoint> toMetres(const spindletest::curve& c) {
    std::vector<curvePoint> points;
    for (const spindletest::point& p : c)
        points.push_back({static_cast<float>(p.x) * 1e-6f, static_cast<float>(p.y) * 1e-6f,
                          static_cast<float>(p.z) * 1e-6f});
    return points;
}

TEST(OpenUniformKnotVector, ClampedAtBothEndsForEachOrder) {
    // Runs from order 1, with a step at each knot, to order 32, where order equals the number of
    // points and the inner knots vanish.
    for (int k : {1, 2, 3, 4, 7, 32}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(openUniformKnotVector(32, k), clampedKnots(32, k));
    }
    // Order 4 ends at 29, order 1 steps 0 ... 32.
    EXPECT_EQ(openUniformKnotVector(32, 4).back(), 29);
    // The number of knots is points plus order, here 32 + 1.
    EXPECT_EQ(openUniformKnotVector(32, 1).size(), 33u);
}

TEST(RationalBasis, MatchesHandComputedValues) {
    struct Case {
        int k;
        float t;
        // Control points not listed are expected to be exactly out of reach, that is zero; at most
        // k of them can differ from zero at one parameter.
        std::map<int, double> nonZero;  // 1-based control point -> basis value
    };
    // Order 2 at 2.25 is the easiest to follow: the hats of points 3 and 4 peak at knots 2 and 3,
    // so a quarter of the way between them they stand at 0.75 and 0.25. In each row the values add
    // up to 1.
    const Case cases[] = {
        {1, 2.5f, {{3, 1.0}}},
        {1, 0.0f, {{1, 1.0}}},
        {2, 2.25f, {{3, 0.75}, {4, 0.25}}},
        {4, 0.0f, {{1, 1.0}}},
        {4, 0.5f, {{1, 1.0 / 8}, {2, 19.0 / 32}, {3, 25.0 / 96}, {4, 1.0 / 48}}},
        {4, 14.5f, {{15, 1.0 / 48}, {16, 23.0 / 48}, {17, 23.0 / 48}, {18, 1.0 / 48}}},
        {4, 28.75f, {{29, 1.0 / 384}, {30, 61.0 / 768}, {31, 127.0 / 256}, {32, 27.0 / 64}}},
        {4, 29.0f, {{32, 1.0}}},  // the end of the curve is its last control point
        {1, 32.0f, {{32, 1.0}}},
    };
    // One vector serves all cases, so values left over from an earlier order would show up as
    // wrong entries.
    std::vector<float> basis;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.k << " at t = " << c.t);
        rationalBasis(c.k, c.t, openUniformKnotVector(32, c.k), unitWeights(), basis);
        ASSERT_EQ(basis.size(), 32u);
        for (int i = 1; i <= 32; ++i) {
            const auto it = c.nonZero.find(i);
            // The table counts control points from 1 and the vector from 0, hence i - 1.
            EXPECT_NEAR(basis[i - 1], it == c.nonZero.end() ? 0.0 : it->second, 2e-7) << i;
        }
    }
}

TEST(RationalBasis, HighOrdersNeedNoFixedScratch) {
    // Order 32 over 32 points is the Bernstein basis of degree 31 on [0, 1].
    const double t = 0.3;
    std::vector<float> basis;
    rationalBasis(32, static_cast<float>(t), openUniformKnotVector(32, 32), unitWeights(), basis);
    ASSERT_EQ(basis.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        // Binomial coefficient 31 over i by way of the gamma function, where tgamma(n + 1) is n
        // factorial: 31! / (i! (31 - i)!).
        const double binomial = std::tgamma(32.0) / (std::tgamma(i + 1.0) * std::tgamma(32.0 - i));
        EXPECT_NEAR(basis[i], binomial * std::pow(t, i) * std::pow(1 - t, 31 - i), 2e-6) << i;
    }
    // No values are written out for these orders. The check rests on a property of the basis
    // instead: with equal weights it adds up to 1 at any parameter on the curve.
    for (int k : {5, 6, 12}) {
        rationalBasis(k, 3.7f, openUniformKnotVector(32, k), unitWeights(), basis);
        double sum = 0;
        for (float v : basis)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6) << k;
    }
}

TEST(RationalBasis, WeightsPullTheCurveAndAZeroSumGivesZeros) {
    std::vector<float> weights = unitWeights();
    weights[1] = 3.0f;  // t = 2.25, order 2: N3 = 0.75, N4 = 0.25 with unit weights
    weights[2] = 3.0f;
    std::vector<float> basis;
    // The weighted values are 3 * 0.75 = 2.25 and 1 * 0.25 = 0.25, and dividing by their sum of
    // 2.5 gives 0.9 and 0.1. The weight of point 2 has no effect here, as its basis value is zero
    // at this parameter.
    rationalBasis(2, 2.25f, openUniformKnotVector(32, 2), weights, basis);
    EXPECT_NEAR(basis[2], 2.25 / 2.5, 1e-7);
    EXPECT_NEAR(basis[3], 0.25 / 2.5, 1e-7);

    // With all weights zero the sum to divide by is zero as well. The result has to be plain
    // zeros; a NaN would fail the comparison because it equals nothing.
    weights.assign(32, 0.0f);
    rationalBasis(4, 3.5f, openUniformKnotVector(32, 4), weights, basis);
    for (float v : basis)
        EXPECT_EQ(v, 0.0f);
}

TEST(SampleCurve, StartsAtTheFirstControlPointAndFollowsTheControlPolygon) {
    const std::vector<curvePoint> controls = toMetres(spindletest::hairpinCurves()[5]);
    const std::vector<curvePoint> samples = sampleCurve(controls, unitWeights(), 4, 5000);
    ASSERT_EQ(samples.size(), 5000u);
    // Exact equality is right here: at parameter 0 the first basis value is 1 and the others are
    // 0, so the first control point comes through unrounded.
    EXPECT_EQ(samples[0].x, controls[0].x);
    EXPECT_EQ(samples[0].y, controls[0].y);
    EXPECT_EQ(samples[0].z, controls[0].z);
    // The parameter accumulates in single precision and stops short of 29: the last sample is
    // near the last control point (about 0.002 of the last knot span), not on it.
    EXPECT_GT(pointDistance(samples.back(), controls.back()), 0.0f);
    EXPECT_LT(pointDistance(samples.back(), controls.back()), 1e-9f);

    // Order 1 steps from control point to control point.
    const std::vector<curvePoint> steps = sampleCurve(controls, unitWeights(), 1, 5000);
    // Index of the control point the samples have reached. It only moves forward, so a sample that
    // lies on no control point, or on an earlier one, drives it past the end and the assertion
    // stops the test.
    size_t next = 0;
    for (const curvePoint& s : steps) {
        while (next < controls.size() &&
               (s.x != controls[next].x || s.y != controls[next].y || s.z != controls[next].z))
            ++next;
        ASSERT_LT(next, controls.size()) << "a sample off the control points or out of order";
    }
    // The last sample has to sit on the last control point.
    EXPECT_EQ(next, controls.size() - 1);
}

TEST(ResampleCurve, BeadsAtTheSpacingMeasuredFromTheLastBead) {
    // A corner: the second bead is measured from the first straight to the sample after it.
    const std::vector<curvePoint> corner = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // The first bead lies 0.75 along the first side. The corner is then only 0.25 away, too near
    // for another bead, so the next is set towards the sample after it, (1, 1, 0), at distance
    // sqrt(0.0625 + 1) = 1.031. That puts it near (0.932, 0.728), and the 0.281 left over is too
    // short for a third.
    const std::vector<curvePoint> beads = resampleCurve(corner, 0.75f);
    ASSERT_EQ(beads.size(), 2u);
    EXPECT_FLOAT_EQ(beads[0].x, 0.75f);
    EXPECT_FLOAT_EQ(beads[0].y, 0.0f);
    const double chord = std::sqrt(0.25 * 0.25 + 1.0);
    EXPECT_NEAR(beads[1].x, 0.75 + 0.75 / chord * 0.25, 1e-6);
    EXPECT_NEAR(beads[1].y, 0.75 / chord, 1e-6);
    EXPECT_NEAR(pointDistance(beads[0], beads[1]), 0.75, 1e-6);

    // No samples, or just one, make no stretch to measure along, so there are no beads.
    EXPECT_TRUE(resampleCurve({}, 0.5f).empty());
    EXPECT_TRUE(resampleCurve({{0, 0, 0}}, 0.5f).empty());
    EXPECT_TRUE(resampleCurve(corner, 2.5f).empty());  // shorter than one spacing
}

TEST(ResampleCurve, StraightCurveGivesEvenlySpacedBeadsOnTheLine) {
    const std::vector<curvePoint> controls = toMetres(spindletest::straightCurves()[3]);
    const float s = 1e-8f;
    const std::vector<curvePoint> beads = resampleCurve(sampleCurve(controls, unitWeights(), 4, 5000), s);
    ASSERT_EQ(beads.size(), 31u);  // 0.3155 um minus the end the last sample falls short of
    // The curve's start gets no bead of its own: the first one sits a full spacing in.
    EXPECT_NEAR(pointDistance(controls[0], beads[0]), s, 1e-13);
    // Straight distance between the end control points, which is the curve's length only because
    // this curve is straight.
    const float length = pointDistance(controls.front(), controls.back());
    for (size_t j = 0; j < beads.size(); ++j) {
        if (j > 0) {
            EXPECT_NEAR(pointDistance(beads[j - 1], beads[j]), s, 1e-13) << j;
        }
        // On the line: distances from both ends add up to its length.
        EXPECT_NEAR(pointDistance(controls.front(), beads[j]) + pointDistance(beads[j], controls.back()),
                    length, 1e-13)
            << j;
    }
}

TEST(CondensinStaples, MarksOnlyNumbersOfTheTable) {
    condensinStaples staples;
    // The numbers run from 1 to 128. Those just outside, as well as far ones, must be refused by
    // the return value.
    for (int bad : {0, -1, 129, 100000})
        EXPECT_FALSE(staples.markMissing(bad)) << bad;
    EXPECT_TRUE(staples.markMissing(1));
    EXPECT_TRUE(staples.markMissing(128));
    EXPECT_TRUE(staples.isMissing(1));
    EXPECT_TRUE(staples.isMissing(128));
    EXPECT_FALSE(staples.isMissing(2));
    EXPECT_FALSE(staples.isMissing(0));
    EXPECT_FALSE(staples.isMissing(129));
    // Too large for a signed int, so it also shows that a big unsigned number is answered as not
    // missing and does not turn into a negative index.
    EXPECT_FALSE(staples.isMissing(4000000000u));
}

TEST(CohesinRingMassCount, SixteenAtTheDefaultSpacingAndFewAtLargeOnes) {
    // The spacing is in metres. Three masses is the count at 0.05 micrometres and two at 0.06, so
    // the function reports rings too small to close and leaves it to the caller to refuse them.
    EXPECT_EQ(cohesinRingMassCount(1e-8), 16u);
    EXPECT_EQ(cohesinRingMassCount(0.05e-6), 3u);
    EXPECT_EQ(cohesinRingMassCount(0.06e-6), 2u);
    // A spacing this fine gives one past the limit, not the true number, so the result can still
    // be compared with the limit.
    EXPECT_EQ(cohesinRingMassCount(1e-18), structureMassLimit + 1);  // beyond what a file can number
}

// The mass number the writer returned for the following loop, together with the lines it wrote,
// read back.
struct loopOutput {
    unsigned next;
    spindletest::body lines;
};

// Writes one loop to a temporary file and reads the text back. The model always comes from the
// default options. The staples are passed by reference because their count runs on from one loop
// to the next; a test that calls this repeatedly with the same object sees the numbering continue.
loopOutput writeLoop(const spindletest::curve& c, int l, unsigned first, condensinStaples& staples,
                     const spindleOptions& options) {
    generatorOptions defaults;
    const generatorModel model = derive_generator_model(&defaults);
    // Without chains the bead list stays empty, so the curve passed in has no influence on the
    // output.
    const std::vector<curvePoint> beads =
        options.chains ? dnaLoopBeads(toMetres(c), unitWeights(), model.separation, options)
                       : std::vector<curvePoint>();
    std::FILE* file = std::tmpfile();
    const unsigned next = writeDnaLoop(file, beads, l, first, staples, model, options);
    // The position after writing is the length of the text, so it has to be taken before the
    // rewind. The temporary file disappears when it is closed.
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(&text[0], 1, text.size(), file), text.size());
    std::fclose(file);
    return {next, spindletest::readBody(text)};
}

TEST(WriteDnaLoop, ChainWithHeavyEndsRingsAndTheNextMassNumber) {
    generatorOptions defaults;
    const generatorModel model = derive_generator_model(&defaults);
    condensinStaples staples;
    spindleOptions options;
    const loopOutput loop = writeLoop(spindletest::straightCurves()[6], 6, 40, staples, options);
    const auto& masses = loop.lines.masses;
    // 31 chain beads and three rings of 16 masses each. The loop starts at number 40, so the next
    // free one is 40 + 79 = 119.
    ASSERT_EQ(masses.size(), 31u + 48u);
    EXPECT_EQ(loop.next, 40u + 31u + 48u);
    for (size_t j = 0; j < masses.size(); ++j) {
        EXPECT_EQ(masses[j].number, 40u + j);
        const bool chain = j < 31;
        // The first and last bead of the chain weigh 100000 times as much as the others; ring
        // masses are never heavy.
        const bool heavy = j == 0 || j == 30;
        EXPECT_NEAR(masses[j].mass, heavy ? model.beadMass * 100000 : model.beadMass, 1e-5 * masses[j].mass)
            << j;
        // Chain colours go round in fours by loop number: loop 6 has 6 % 4 + 1 = 3. The rings have
        // colour 5 whatever the loop.
        EXPECT_EQ(masses[j].colour, chain ? 6 % 4 + 1 : 5) << j;
    }
    // 30 chain springs and 29 hinges, then per ring 16 springs and 16 hinges with its closing.
    ASSERT_EQ(loop.lines.springs.size(), 30u + 48u);
    ASSERT_EQ(loop.lines.hinges.size(), 29u + 48u);
    EXPECT_TRUE(spindletest::staples(loop.lines).empty());
    const unsigned ring0 = 40 + 31;
    // Index 30 is the first ring's first spring, after the 30 of the chain, so 30 + 15 is its
    // sixteenth, the one that leads from its last mass back to its first.
    const spindletest::bodyLink& closing = loop.lines.springs[30 + 15];
    EXPECT_TRUE(closing.indented);
    EXPECT_EQ(closing.ends, (std::vector<unsigned>{ring0 + 15, ring0}));
    // The hinges start after the chain's 29, and the ring's last two bend across the join: 14 15 0
    // and 15 0 1, counted from the ring's first mass.
    EXPECT_EQ(loop.lines.hinges[29 + 14].ends, (std::vector<unsigned>{ring0 + 14, ring0 + 15, ring0}));
    EXPECT_EQ(loop.lines.hinges[29 + 15].ends, (std::vector<unsigned>{ring0 + 15, ring0, ring0 + 1}));

    // From loop 16 on there are no rings; without chains only the rings are written.
    EXPECT_EQ(writeLoop(spindletest::straightCurves()[16], 16, 7, staples, options).next, 7u + 31u);
    options.chains = false;
    const loopOutput rings = writeLoop(spindletest::straightCurves()[2], 2, 7, staples, options);
    // With no chain in front, the rings take the loop's first number themselves.
    EXPECT_EQ(rings.next, 7u + 48u);
    EXPECT_EQ(rings.lines.masses.front().number, 7u);
}

TEST(WriteDnaLoop, LaterLoopsRingsAreTurnedAboutTheSpindleAxis) {
    condensinStaples staples;
    spindleOptions options;
    options.chains = false;
    // All three loops get the same curve and no chains, so any difference between them comes from
    // the loop number alone.
    const spindletest::curve c = spindletest::straightCurves()[0];
    const loopOutput loop0 = writeLoop(c, 0, 0, staples, options);
    const loopOutput loop1 = writeLoop(c, 1, 0, staples, options);
    const loopOutput loop2 = writeLoop(c, 2, 0, staples, options);
    ASSERT_EQ(loop1.lines.masses.size(), 48u);
    ASSERT_EQ(loop2.lines.masses.size(), 48u);
    for (size_t j = 0; j < 48; ++j) {
        const spindletest::bodyMass& a = loop0.lines.masses[j];
        const spindletest::bodyMass& b = loop1.lines.masses[j];
        const spindletest::bodyMass& d = loop2.lines.masses[j];
        // A rotation keeps the distance from the origin.
        const double r0 = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        EXPECT_NEAR(std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z), r0, 1e-5 * r0) << j;
        // Successive turned loops differ by a turn of 22.5 degrees about z.
        EXPECT_NEAR(d.z, b.z, 1e-5 * std::fabs(b.z) + 1e-12) << j;
        double turn = std::atan2(d.y, d.x) - std::atan2(b.y, b.x);
        // Brings the difference into the range from -pi to pi, since the angles themselves jump
        // there. Angles of 3.0 and -2.89 differ by -5.89, which becomes 0.393, close to pi / 8.
        // The direction of the turn is not checked, only its size.
        turn = std::remainder(turn, 2 * spindletest::pi);
        EXPECT_NEAR(std::fabs(turn), spindletest::pi / 8, 1e-4) << j;
        EXPECT_NEAR(std::hypot(d.x, d.y), std::hypot(b.x, b.y), 1e-5 * std::hypot(b.x, b.y)) << j;
    }
}

// Ring masses where the geometry puts them: the plane at the cohesin offset, the rings' heights
// from the x offset, and for loop 1 the turn about the spindle axis. Values from the ring formulas
// evaluated apart from this code; masses 0, 4, 16 and 40 are the first and fifth of ring 0 and
// the first of rings 1 and 2 (16 masses a ring).
TEST(WriteDnaLoop, RingMassesSitWhereTheRingGeometryPutsThem) {
    // An x offset of 0.1 moves the rings along z, not x: mass 0 of loop 0 goes from -1.395e-07 to
    // -3.95e-08, up by 1e-07. In loop 1, where z has the opposite sign, the same offset moves it
    // down by 1e-07.
    const struct {
        int loop;
        double offset, xOffset;  // micrometres
        unsigned mass;
        double x, y, z;  // metres
    } cases[] = {
        {0, 0.22, 0.0, 0, 2.2e-07, 4.1e-08, -1.395e-07},
        {0, 0.22, 0.0, 4, 2.2e-07, 6.64999e-08, -1.64945e-07},
        {0, 0.22, 0.0, 16, 2.2e-07, 4e-09, 2.55e-08},
        {0, 0.22, 0.0, 40, 2.2e-07, 4.11106e-08, 1.395e-07},
        {0, 0.5, 0.1, 0, 5e-07, 4.1e-08, -3.95e-08},
        {0, 0.5, 0.1, 16, 5e-07, 4e-09, 1.255e-07},
        {1, 0.22, 0.0, 0, 1.8715e-07, 1.22702e-07, 1.395e-07},
        {1, 0.22, 0.0, 4, 1.77313e-07, 1.46228e-07, 1.64945e-07},
        {1, 0.22, 0.0, 16, 2.01425e-07, 8.85662e-08, -2.55e-08},
        {1, 0.5, 0.1, 0, 4.45474e-07, 2.30726e-07, 3.95e-08},
        {1, 0.5, 0.1, 40, 4.45431e-07, 2.30828e-07, -2.395e-07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " offsets " << c.offset << ", " << c.xOffset
                                        << " mass " << c.mass);
        condensinStaples staples;
        spindleOptions options;
        options.chains = false;
        options.cohesinOffsetMicrons = c.offset;
        options.cohesinXOffsetMicrons = c.xOffset;
        const loopOutput rings =
            writeLoop(spindletest::straightCurves()[c.loop], c.loop, 0, staples, options);
        ASSERT_EQ(rings.lines.masses.size(), 48u);
        const spindletest::bodyMass& m = rings.lines.masses[c.mass];
        // The tolerance is relative to each coordinate, because the printed and the tabled values
        // both carry six significant digits whatever their size.
        EXPECT_NEAR(m.x, c.x, 1e-5 * std::fabs(c.x));
        EXPECT_NEAR(m.y, c.y, 1e-5 * std::fabs(c.y));
        EXPECT_NEAR(m.z, c.z, 1e-5 * std::fabs(c.z));
    }
}

TEST(WriteDnaLoop, StaplesCountAcrossLoopsAndMarkedOnesAreLeftOut) {
    spindleOptions options;
    // Leaves only chain and staple lines, so the spring counts below can be compared directly.
    options.rings = false;
    const spindletest::curve c = spindletest::hairpinCurves()[0];
    condensinStaples staples;
    // Marks the number, not the loop: staple 2 is the one that the second loop happens to reach.
    staples.markMissing(2);
    const loopOutput first = writeLoop(c, 20, 0, staples, options);
    EXPECT_EQ(staples.count, 1u);
    ASSERT_EQ(spindletest::staples(first.lines).size(), 1u);
    const loopOutput second = writeLoop(c, 21, first.next, staples, options);
    // The count moves on even though nothing was written. Otherwise the third loop's staple would
    // get number 2 and be left out as well.
    EXPECT_EQ(staples.count, 2u);
    EXPECT_TRUE(spindletest::staples(second.lines).empty());
    // A staple is written as a spring, so leaving it out costs exactly one spring; the chain is
    // unchanged.
    EXPECT_EQ(second.lines.springs.size(), first.lines.springs.size() - 1);
    const loopOutput third = writeLoop(c, 22, second.next, staples, options);
    EXPECT_EQ(staples.count, 3u);
    ASSERT_EQ(spindletest::staples(third.lines).size(), 1u);
    // The same curve gives the same staple, shifted by the loop's first mass.
    const spindletest::bodyLink s1 = spindletest::staples(first.lines)[0];
    const spindletest::bodyLink s3 = spindletest::staples(third.lines)[0];
    // The first loop began at mass 0 and the third at second.next, so that is the whole difference
    // between the two staples' ends.
    EXPECT_EQ(s3.ends[0], s1.ends[0] + second.next);
    EXPECT_EQ(s3.ends[1], s1.ends[1] + second.next);
    // Staple springs are written without indentation, unlike the spring that closes a ring.
    EXPECT_FALSE(s1.indented);

    options.staples = false;
    writeLoop(c, 23, 0, staples, options);
    // With staples switched off the loop must not use up a number either.
    EXPECT_EQ(staples.count, 3u);
}

}  // namespace

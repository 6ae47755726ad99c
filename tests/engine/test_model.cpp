// Guards the model records: prepending builders, their checks, mass distance and name lookup.
#include <gtest/gtest.h>

#include <string>

#include "model.h"

namespace {

// Checks the linked lists that make up a model and the index that finds masses by name. Each add
// function puts its record at the head and returns 0, so a walk along next meets the newest record
// first. Springs and hinges point into the mass list instead of copying from it, so their masses
// must be added before them and stay alive as long as they do. A null mass is refused with -1 and
// a message, and the list stays unchanged.
TEST(ModelBuilders, MassesArePrependedAndStoreTheirArguments) {
    mass_node* masses = nullptr;
    // add_mass takes colour, damping and radius after the position; the record keeps radius second.
    ASSERT_EQ(add_mass(&masses, 1.5, 1.0, 2.0, 3.0, 7, 0.25, 0.125), 0);
    ASSERT_EQ(add_mass(&masses, 2.5, 4.0, 5.0, 6.0, -3, 0.5, 0.75), 0);
    ASSERT_EQ(add_mass(&masses, 3.5, 7.0, 8.0, 9.0, 1, 1.0, 2.0), 0);

    // The expected values run from the newest mass to the oldest, the reverse of the calls above.
    const double expectedMass[] = {3.5, 2.5, 1.5};
    const int expectedColor[] = {1, -3, 7};
    const double expectedRadius[] = {2.0, 0.75, 0.125};
    const double expectedDamping[] = {1.0, 0.5, 0.25};
    int k = 0;
    for (mass_node* m = masses; m; m = m->next, ++k) {
        // Has to be an ASSERT: a list longer than three would otherwise read past the arrays.
        ASSERT_LT(k, 3);
        EXPECT_EQ(m->mass, expectedMass[k]);
        EXPECT_EQ(m->color, expectedColor[k]);
        EXPECT_EQ(m->radius, expectedRadius[k]);
        EXPECT_EQ(m->damping, expectedDamping[k]);
        // Each step along the list goes back one call, and x falls by 3: 7, 4, 1.
        EXPECT_EQ(m->x, 7.0 - 3 * k);
        EXPECT_EQ(m->y, 8.0 - 3 * k);
        EXPECT_EQ(m->z, 9.0 - 3 * k);
    }
    // Catches a list that is too short, which the loop alone would accept.
    EXPECT_EQ(k, 3);
}

TEST(ModelBuilders, SpringsAndHingesKeepTheirValuesAndPointIntoTheMassList) {
    mass_node* masses = nullptr;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(add_mass(&masses, 1, i, 0, 0, 1, 1, 1), 0);
    // x was set to the loop counter, so the head c has x 2, b has 1 and a has 0.
    mass_node* c = masses;
    mass_node* b = c->next;
    mass_node* a = b->next;

    spring_node* springs = nullptr;
    ASSERT_EQ(add_spring(&springs, 0.5, 2.0, a, b, 1e100, 1), 0);
    // A negative third value and another colour are stored as given, without a check or a default.
    ASSERT_EQ(add_spring(&springs, 0.25, 4.0, b, c, -1.0, 9), 0);
    ASSERT_NE(springs, nullptr);
    EXPECT_EQ(springs->rest_length, 0.25);
    EXPECT_EQ(springs->spring_constant, 4.0);
    EXPECT_EQ(springs->third_value, -1.0);
    EXPECT_EQ(springs->mass1, b);
    EXPECT_EQ(springs->mass2, c);
    EXPECT_EQ(springs->color, 9);
    spring_node* first = springs->next;
    ASSERT_NE(first, nullptr);
    // The value must stay a double: 1e100 in single precision would be infinite.
    EXPECT_EQ(first->third_value, 1e100);
    EXPECT_EQ(first->color, 1);
    EXPECT_EQ(first->mass1, a);
    EXPECT_EQ(first->next, nullptr);

    hinge_node* hinges = nullptr;
    ASSERT_EQ(add_hinge(&hinges, 3.0, a, b, c, 4), 0);
    EXPECT_EQ(hinges->hinge_constant, 3.0);
    EXPECT_EQ(hinges->mass1, a);
    EXPECT_EQ(hinges->mass2, b);
    EXPECT_EQ(hinges->mass3, c);
    EXPECT_EQ(hinges->color, 4);
    EXPECT_EQ(hinges->next, nullptr);
    // The masses named by springs and hinges are not touched.
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(b->x, 1.0);
}

TEST(ModelBuilders, NullMassesAreRefusedAndLeaveTheListAsItWas) {
    mass_node* masses = nullptr;
    ASSERT_EQ(add_mass(&masses, 1, 0, 0, 0, 1, 1, 1), 0);
    mass_node* m = masses;

    spring_node* springs = nullptr;
    // Both ends may be the same mass; only null is refused. This leaves one record in the list for
    // the refused calls to spare.
    ASSERT_EQ(add_spring(&springs, 1, 1, m, m, 1e100, 1), 0);
    spring_node* springHead = springs;
    struct {
        mass_node* a;
        mass_node* b;
    } springCases[] = {{nullptr, m}, {m, nullptr}, {nullptr, nullptr}};
    for (const auto& c : springCases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_spring(&springs, 1, 1, c.a, c.b, 1e100, 1), -1);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("add_spring (bad mass): ", 0), 0u);
        EXPECT_EQ(springs, springHead);
        EXPECT_EQ(springs->next, nullptr);
    }

    // Unlike the springs, this list starts empty, so a refused call must leave the head null.
    hinge_node* hinges = nullptr;
    struct {
        mass_node* a;
        mass_node* b;
        mass_node* c;
    } hingeCases[] = {{nullptr, m, m}, {m, nullptr, m}, {m, m, nullptr}};
    for (const auto& c : hingeCases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_hinge(&hinges, 1, c.a, c.b, c.c, 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("add_hinge (bad mass): ", 0), 0u);
        EXPECT_EQ(hinges, nullptr);
    }
}

TEST(MassDistance, IsTheEuclideanDistanceAndZeroForNull) {
    mass_node* masses = nullptr;
    ASSERT_EQ(add_mass(&masses, 1, 0, 0, 0, 1, 1, 1), 0);
    ASSERT_EQ(add_mass(&masses, 1, 3, 4, 0, 1, 1, 1), 0);
    ASSERT_EQ(add_mass(&masses, 1, -1e-8, 2e-8, -2e-8, 1, 1, 1), 0);
    // The head is the mass added last, so p is the tiny-coordinate one, q is (3, 4, 0) and origin
    // is the first.
    mass_node* p = masses;
    mass_node* q = p->next;
    mass_node* origin = q->next;
    EXPECT_EQ(mass_distance(q, origin), 5.0);
    EXPECT_EQ(mass_distance(origin, q), 5.0);
    // The offsets are 1, 2 and 2 times 1e-8, so the length is 3e-8. The squares are rounded, hence
    // a comparison within a few units in the last place, where 3-4-5 above is exact.
    EXPECT_DOUBLE_EQ(mass_distance(p, origin), 3e-8);
    // Null gives the same 0 as two masses at one point, so a caller cannot tell the cases apart by
    // the result.
    EXPECT_EQ(mass_distance(q, nullptr), 0.0);
    EXPECT_EQ(mass_distance(nullptr, q), 0.0);
    EXPECT_EQ(mass_distance(q, q), 0.0);
}

TEST(MassNameIndex, FindsWholeNamesOnly) {
    mass_name_index index;
    // Only the addresses of these nodes matter; their contents stay zero.
    mass_node nodes[4] = {};
    EXPECT_EQ(find_mass_by_name(index, "a"), nullptr);

    // Names longer than any line buffer, differing only far beyond the first kilobyte.
    const std::string longA = std::string(3000, 'n') + "A";
    const std::string longB = std::string(3000, 'n') + "B";
    index.add("10", &nodes[0]);
    index.add("Mass", &nodes[1]);
    index.add(longA, &nodes[2]);
    index.add(longB, &nodes[3]);

    EXPECT_EQ(find_mass_by_name(index, "10"), &nodes[0]);
    // Neither a shorter name, a longer one nor one in other case may match: "1" and "100" both
    // miss "10".
    EXPECT_EQ(find_mass_by_name(index, "1"), nullptr);
    EXPECT_EQ(find_mass_by_name(index, "100"), nullptr);
    EXPECT_EQ(find_mass_by_name(index, "mass"), nullptr);
    EXPECT_EQ(find_mass_by_name(index, "Mass"), &nodes[1]);
    EXPECT_EQ(find_mass_by_name(index, longA), &nodes[2]);
    EXPECT_EQ(find_mass_by_name(index, longB), &nodes[3]);
    // 1023 characters are what a 1024-byte buffer holds beside its terminator; such a cut name
    // must find neither long one.
    EXPECT_EQ(find_mass_by_name(index, longA.substr(0, 1023)), nullptr);

    ASSERT_EQ(index.size(), 4u);
    // The index keeps the order of the add calls, unlike the prepending lists: the first name is
    // at 0 and the last at 3.
    EXPECT_EQ(index[0].name(), "10");
    EXPECT_EQ(index[3].name(), longB);
    EXPECT_EQ(index[3].node(), &nodes[3]);
}

}  // namespace

// Test fixtures for the ring and spindle generators: control-point files written from simple
// shapes, and a reader of the body lines the generators write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "structureFile.h"
#include "testutil.h"

namespace spindletest {

struct point {
    double x, y, z;  // micrometres
};
using curve = std::vector<point>;  // 32 control points

const double pi = 3.141592653589793;

// 32 curves of 32 points, one "x y z" line per point, curve 0 first.
inline std::string controlPointText(const std::vector<curve>& curves) {
    std::string text;
    char line[128];
    for (const curve& c : curves)
        for (const point& p : c) {
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", p.x, p.y, p.z);
            text += line;
        }
    return text;
}

// Straight radial lines 0.3155 um long, evenly spaced points, far from the spindle axis: no
// staples, and about 31 beads each at the default spacing.
inline std::vector<curve> straightCurves() {
    std::vector<curve> curves;
    for (int l = 0; l < 32; ++l) {
        const double a = l * 2 * pi / 32;
        curve c;
        for (int i = 0; i < 32; ++i) {
            const double r = 0.5 + 0.3155 * i / 31;
            c.push_back({r * std::cos(a), r * std::sin(a), 0.05 * l});
        }
        curves.push_back(c);
    }
    return curves;
}

// Hairpins: out from near the axis to 0.4 um and back 6 nm beside the outward leg, so the return
// passes within 1e-8 m of earlier beads while within 1.5e-7 m of the axis: one staple each.
inline std::vector<curve> hairpinCurves() {
    std::vector<curve> curves;
    for (int l = 0; l < 32; ++l) {
        const double a = l * 2 * pi / 32;
        const double ca = std::cos(a), sa = std::sin(a);
        curve c;
        for (int i = 0; i < 16; ++i) {
            const double r = 0.02 + 0.38 * i / 15;
            c.push_back({r * ca, r * sa, 0.1 * l});
        }
        for (int i = 0; i < 16; ++i) {
            const double r = 0.4 - 0.38 * i / 15;
            c.push_back({r * ca - 0.006 * sa, r * sa + 0.006 * ca, 0.1 * l});
        }
        curves.push_back(c);
    }
    return curves;
}

// Helices round the axis, five control points per turn. Radius 0.03 um and 4 nm per turn: each
// turn lies within 1e-8 m of the one before, about five staples per loop and more than 128 in
// the file. Radius 0.015 um and 3 nm per turn: about 7 beads per turn, so beads one turn apart
// are close but too near along the chain, and staples join beads two turns apart.
inline std::vector<curve> helixCurves(double radius = 0.03, double pitch = 0.004) {
    std::vector<curve> curves;
    for (int l = 0; l < 32; ++l) {
        curve c;
        for (int i = 0; i < 32; ++i) {
            const double th = i * 2 * pi / 5;
            c.push_back({radius * std::cos(th), radius * std::sin(th), l * 0.5 + i * pitch / 5});
        }
        curves.push_back(c);
    }
    return curves;
}

// The mass, spring and hinge lines of a structure body, as written.
struct bodyMass {
    unsigned number;
    double mass, x, y, z;
    int colour;
};
struct bodyLink {
    bool indented;               // leading blanks: genfuse's ring lines, all of genhoop's
    std::vector<unsigned> ends;  // two masses of a spring, three of a hinge
    double restLength;           // springs only
    double constant;
};
struct body {
    std::vector<bodyMass> masses;
    std::vector<bodyLink> springs, hinges;
    bool closed = false;  // ends with the line "}"
};

inline body readBody(const std::string& text) {
    body b;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "}") {
            b.closed = true;
            continue;
        }
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        const bool indented = !line.empty() && line[0] == ' ';
        if (keyword == "mass") {
            bodyMass m;
            words >> m.number >> m.mass >> m.x >> m.y >> m.z >> m.colour;
            b.masses.push_back(m);
        } else if (keyword == "spring") {
            bodyLink s{indented, {0, 0}, 0, 0};
            words >> s.ends[0] >> s.ends[1] >> s.restLength >> s.constant;
            b.springs.push_back(s);
        } else if (keyword == "hinge") {
            bodyLink h{indented, {0, 0, 0}, 0, 0};
            words >> h.ends[0] >> h.ends[1] >> h.ends[2] >> h.constant;
            b.hinges.push_back(h);
        }
    }
    return b;
}

// Condensin staples: unindented springs between masses that are not neighbours on the chain.
inline std::vector<bodyLink> staples(const body& b) {
    std::vector<bodyLink> found;
    for (const bodyLink& s : b.springs)
        if (!s.indented && s.ends[0] != s.ends[1] + 1 && s.ends[0] + 1 != s.ends[1]) found.push_back(s);
    return found;
}

// A structure file read back through the simulator's reader, masses in file order and links
// naming them by their file position.
struct readBack {
    bool ok = false;
    std::vector<const mass_node*> masses;
    std::vector<std::vector<unsigned>> springs, hinges;  // newest first, as the lists hold them
    std::vector<const spring_node*> springNodes;
    std::vector<const hinge_node*> hingeNodes;
    double timeStep = 0;
};

inline readBack readStructure(const std::string& text) {
    readBack r;
    const std::string path = testutil::tempDir() + "/structure.txt";
    testutil::writeFile(path, text);
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return r;
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce = 0, collision = 0, springDamping = 0;
    int seed = 0;
    std::vector<std::string> meta;
    testing::internal::CaptureStdout();
    r.ok = parse_structure_from_file(file, &masses, &springs, &hinges, &randomForce, &r.timeStep, &collision,
                                     &springDamping, &seed, &meta);
    testing::internal::GetCapturedStdout();
    std::fclose(file);
    if (!r.ok) return r;
    for (const mass_node* m = masses; m; m = m->next)
        r.masses.push_back(m);
    std::reverse(r.masses.begin(), r.masses.end());
    std::map<const mass_node*, unsigned> number;
    for (unsigned i = 0; i < r.masses.size(); ++i)
        number[r.masses[i]] = i;
    for (const spring_node* s = springs; s; s = s->next) {
        r.springs.push_back({number.at(s->mass1), number.at(s->mass2)});
        r.springNodes.push_back(s);
    }
    for (const hinge_node* h = hinges; h; h = h->next) {
        r.hinges.push_back({number.at(h->mass1), number.at(h->mass2), number.at(h->mass3)});
        r.hingeNodes.push_back(h);
    }
    return r;
}

}  // namespace spindletest

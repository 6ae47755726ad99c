// genfuse: the structure file of a spindle of 32 chromatin loops laid along spline curves read
// from a control-point file, with condensin staples and cohesin rings.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generatorCommon.h"
#include "spindleCurves.h"

namespace {

const char* const controlPointFileName = "spindle_chromatin_control_points.txt";
const int curveCount = 32;
const int pointsPerCurve = 32;

struct spindleCommandLine {
    spindleOptions* options;
    condensinStaples* staples;
    bool noCondensin;
};

// Marks every staple number of a comma-separated list; false at the first number outside
// 1 ... 128 (a piece that is not a number reads as 0).
bool markMissingCondensins(const char* list, condensinStaples* staples) {
    const char* piece = list;
    while (*piece) {
        const size_t length = strcspn(piece, ",");
        if (length > 0 && !staples->markMissing(atoi(piece))) return false;
        piece += length;
        if (*piece == ',') ++piece;
    }
    return true;
}

int parseSpindleOption(int argc, char** argv, int index, void* context) {
    spindleCommandLine* line = static_cast<spindleCommandLine*>(context);
    const char* word = argv[index];
    if (strcmp(word, "-nochromatin") == 0) {
        line->options->chains = false;
        return 1;
    }
    if (strcmp(word, "-nocohesin") == 0) {
        line->options->rings = false;
        return 1;
    }
    if (strcmp(word, "-nocondensin") == 0) {
        line->noCondensin = true;
        return 1;
    }
    const bool valueOption = strcmp(word, "-cohesin_offset_microns") == 0 ||
                             strcmp(word, "-cohesin_x_offset_microns") == 0 ||
                             strcmp(word, "-basis_order") == 0 || strcmp(word, "-missing_condensin") == 0;
    if (!valueOption) return 0;
    if (index + 1 >= argc) return -1;
    const char* value = argv[index + 1];
    if (strcmp(word, "-cohesin_offset_microns") == 0) {
        line->options->cohesinOffsetMicrons = atof(value);
        if (!generator_option_is_finite(word, line->options->cohesinOffsetMicrons)) return -1;
    } else if (strcmp(word, "-cohesin_x_offset_microns") == 0) {
        line->options->cohesinXOffsetMicrons = atof(value);
        if (!generator_option_is_finite(word, line->options->cohesinXOffsetMicrons)) return -1;
    } else if (strcmp(word, "-basis_order") == 0) {
        // The knot vector of the curves' 32 control points allows orders 1 to 32.
        line->options->basisOrder = atoi(value);
        if (line->options->basisOrder < 1 || line->options->basisOrder > pointsPerCurve) {
            fprintf(stderr, "The basis order must be 1 to %d.\n", pointsPerCurve);
            return -1;
        }
    } else if (!markMissingCondensins(value, line->staples)) {
        return -1;
    }
    return 2;
}

// Reads the three numbers (microns) a line begins with into a point in metres; false unless
// there are three finite ones. Text after them, such as a note, is ignored.
bool parseControlPoint(const char* text, curvePoint* point) {
    float values[3];
    const char* at = text;
    for (float& value : values) {
        char* end = nullptr;
        value = strtof(at, &end);
        if (end == at || !std::isfinite(value)) return false;
        at = end;
    }
    const float micron = 1e-6f;
    point->x = values[0] * micron;
    point->y = values[1] * micron;
    point->z = values[2] * micron;
    return true;
}

// Reads and checks the whole control-point file before anything is written.
bool readControlPoints(std::vector<curvePoint>* points) {
    FILE* file = fopen(controlPointFileName, "r");
    if (!file) {
        fprintf(stderr, "Could not open %s for reading\n", controlPointFileName);
        return false;
    }
    const int total = curveCount * pointsPerCurve;
    points->assign(static_cast<size_t>(total), curvePoint());
    char* text = nullptr;
    size_t capacity = 0;
    bool good = true;
    for (int n = 0; n < total && good; ++n) {
        errno = 0;
        if (getline(&text, &capacity, file) < 0) {
            // A line too long for memory is no end of the file.
            if (ferror(file) || errno != 0)
                perror("Could not read spindle_chromatin_control_points.txt");
            else
                fprintf(stderr, "%s ends after %d lines: it must hold %d lines of x y z (microns)\n",
                        controlPointFileName, n, total);
            good = false;
        } else if (!parseControlPoint(text, &(*points)[static_cast<size_t>(n)])) {
            fprintf(stderr, "%s: line %d does not begin with three finite numbers x y z (microns)\n",
                    controlPointFileName, n + 1);
            good = false;
        }
    }
    free(text);
    fclose(file);
    return good;
}

// True when every bead lies at finite coordinates; otherwise false after a message naming
// what they come from.
bool beadsAreFinite(const std::vector<curvePoint>& beads) {
    for (const curvePoint& p : beads)
        for (float coordinate : {p.x, p.y, p.z})
            if (!generator_value_is_finite("chain bead position",
                                           "-node_separation, -basis_order and the control points",
                                           coordinate))
                return false;
    return true;
}

// True when `path` names the control-point file itself (by any name or link).
bool isControlPointFile(const char* path) {
    struct stat named, controls;
    if (stat(path, &named) != 0 || stat(controlPointFileName, &controls) != 0) return false;
    return named.st_dev == controls.st_dev && named.st_ino == controls.st_ino;
}

int generate(int argc, char** argv) {
    generatorOptions options;
    spindleOptions spindle;
    condensinStaples staples;
    spindleCommandLine line = {&spindle, &staples, false};
    if (!parse_generator_command_line(argc, argv, generatorUsageSpindle, &options, parseSpindleOption, &line))
        return -1;
    spindle.staples = !line.noCondensin;
    const generatorModel model = derive_generator_model(&options);
    if (!generator_model_is_finite(&model)) return -1;

    const size_t ringMasses = spindle.rings ? cohesinRingMassCount(model.separation) : 0;
    // Each ring closes by joining its last mass to its first two, so it needs three.
    if (spindle.rings && ringMasses < 3) {
        fprintf(stderr,
                "The node separation is too large for the cohesin rings: each must hold at least "
                "3 masses (separation below %g microns).\n",
                cohesinRingCircumference() / 3 * 1e6);
        return -1;
    }
    std::vector<curvePoint> points;
    if (!readControlPoints(&points)) return -1;

    // Every loop's beads, before the output is opened: they count towards the file's masses, and
    // a separation that rounds to 0 in single precision, or control points too far apart, can
    // place them at NaN.
    const std::vector<float> weights(pointsPerCurve, 1.0f);
    std::vector<std::vector<curvePoint>> beads(curveCount);
    size_t masses = cohesinLoopCount * cohesinRingsPerLoop * ringMasses;
    for (int l = 0; spindle.chains && l < curveCount; ++l) {
        const std::vector<curvePoint> controls(points.begin() + l * pointsPerCurve,
                                               points.begin() + (l + 1) * pointsPerCurve);
        beads[l] = dnaLoopBeads(controls, weights, model.separation, spindle);
        if (!beadsAreFinite(beads[l])) return -1;
        masses += beads[l].size();
    }
    if (!generator_mass_count_fits(masses, "-node_separation")) return -1;
    // Truncating the output would destroy the control points just read.
    if (options.outputFileName && isControlPointFile(options.outputFileName)) {
        fprintf(stderr, "Output file %s is the control-point file %s; refusing to overwrite it.\n",
                options.outputFileName, controlPointFileName);
        return -1;
    }

    FILE* out = open_generator_output(&options);
    if (!out) return -1;
    write_structure_header(out, &options, &model);

    unsigned nextMass = 0;
    for (int l = 0; l < curveCount && !ferror(out); ++l)
        nextMass = writeDnaLoop(out, beads[l], l, nextMass, staples, model, spindle);
    return finish_structure_file(out) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    return run_generator(generate, argc, argv);
}

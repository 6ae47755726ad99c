// coilsize: reads a simulation output file on standard input and prints, per frame, the time,
// radius of gyration, end-to-end distance and contour length of the chain as comma-separated values.
// Frames that are incomplete (cut at the end of the file, or short of positions) get no row: each
// is named on standard error, and the status is the failure status. Blank lines after the last
// frame are nothing.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "chainStatistics.h"

namespace {

// Lines longer than the buffer arrive in pieces, each taken as a line.
const int lineBufferSize = 4096;

bool readLine(char* line) {
    return fgets(line, lineBufferSize - 1, stdin) != nullptr;
}

int fail(const char* message) {
    fputs(message, stderr);
    return -1;
}

// True when the line read ends with its line end, or is a piece of a longer line: only the
// last line of a file can lack it.
bool lineEnded(const char* line) {
    const size_t length = strlen(line);
    return (length > 0 && line[length - 1] == '\n') || !feof(stdin);
}

// True when the line holds nothing but white space.
bool isBlank(const char* line) {
    return line[strspn(line, " \t\r\n\v\f")] == '\0';
}

// Reads the rest of the input; true when all of it is blank lines: white space after the last
// frame ends the input.
bool onlyBlankLinesFollow() {
    char rest[lineBufferSize];
    while (readLine(rest))
        if (!isBlank(rest)) return false;
    return true;
}

// A line that ends the file inside a frame's "Time" word: "T", "Tim", "Time ".
bool isCutTimeLine(const char* line) {
    if (lineEnded(line)) return false;
    const size_t word = strcspn(line, " \t\r\n");
    if (word == 0 || word > 4 || strncmp(line, "Time", word) != 0) return false;
    return line[word + strspn(line + word, " \t\r\n")] == '\0';
}

struct frame {
    double time = 0;
    std::vector<cl_float4> points;
    bool timeRead = false;  // false: the file ends inside the "Time" word
    bool linesEnded = true;  // false: its last line lacks the line end, so it was cut
};

// A frame is complete with a position line for every mass and every line ended: the simulator
// ends every line it writes, so a last line without its line end was cut, even where what is
// left of it still reads as numbers.
bool isComplete(const frame& f, size_t masses) {
    return f.timeRead && f.points.size() >= masses && f.linesEnded;
}

// Names an incomplete frame (numbered from 1) on standard error, and why it has no row.
void reportIncomplete(const frame& f, size_t number, size_t masses) {
    if (!f.timeRead)
        fprintf(stderr, "Frame %zu ends inside its Time line: left out\n", number);
    else if (f.points.size() < masses)
        fprintf(stderr, "Frame %zu (Time %lg) has %zu of %zu positions: left out\n", number, f.time,
                f.points.size(), masses);
    else
        fprintf(stderr, "Frame %zu (Time %lg) ends without a line end: left out\n", number, f.time);
}

// Reads the whole file from standard input and prints the table; may throw std::bad_alloc.
int filter() {
    char line[lineBufferSize];

    // Past the structure copy: its closing line is the first that begins with "}".
    do {
        if (!readLine(line)) return fail("Did not find end of structure definition\n");
    } while (line[0] != '}');
    // Text may follow the closing line; the colour list starts at the "MassColors" line.
    do {
        if (!readLine(line)) return fail("Did not find blank line after structure definition\n");
    } while (strncmp(line, "MassColors", 10) != 0);
    // One colour line per mass, up to the empty line before the first frame.
    size_t masses = 0;
    for (;;) {
        if (!readLine(line)) return fail("Did not find end of structure definition\n");
        if (isspace(static_cast<unsigned char>(line[0]))) break;
        ++masses;
    }

    std::vector<frame> frames;
    bool more = readLine(line);
    while (more) {
        if (isBlank(line) && onlyBlankLinesFollow()) break;
        frames.emplace_back();
        frame& f = frames.back();
        if (sscanf(line, "Time %lf", &f.time) != 1) {
            if (isCutTimeLine(line)) break;
            fprintf(stderr, "Bad Time line: %s\n", line);
            return -1;
        }
        f.timeRead = true;
        f.linesEnded = lineEnded(line);
        // Points run to the first line that is not three numbers: the separator before the
        // next frame.
        while ((more = readLine(line))) {
            double x, y, z;
            if (sscanf(line, "%lf %lf %lf", &x, &y, &z) != 3) break;
            cl_float4 p;
            p.s[0] = static_cast<float>(x);
            p.s[1] = static_cast<float>(y);
            p.s[2] = static_cast<float>(z);
            p.s[3] = 0.0f;
            f.points.push_back(p);
            f.linesEnded = lineEnded(line);
        }
        if (more) more = readLine(line);
    }
    fclose(stdin);

    printf("Time, RoG, EndToEnd, Contour\n");
    bool allComplete = true;
    for (const frame& f : frames) {
        if (!isComplete(f, masses)) {
            allComplete = false;
            continue;
        }
        const double endToEndSquared = endToEndDistanceSquared(f.points);
        const double endToEnd = f.points.size() < 2 ? endToEndSquared : std::sqrt(endToEndSquared);
        printf("%lg, %lg, %lg, %lg\n", f.time, radiusOfGyration(f.points), endToEnd, contourLength(f.points));
    }
    int error = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) error = errno ? errno : EIO;
    if (fclose(stdout) != 0 && !error) error = errno ? errno : EIO;
    if (error) {
        errno = error;
        perror("Could not write output");
        return -1;
    }
    if (allComplete) return 0;
    for (size_t f = 0; f < frames.size(); ++f)
        if (!isComplete(frames[f], masses)) reportIncomplete(frames[f], f + 1, masses);
    return -1;
}

}  // namespace

int main() {
    // Every frame is held until the end: a file larger than memory ends with a message.
    try {
        return filter();
    } catch (const std::bad_alloc&) {
        return fail("Out of memory: the frames do not fit\n");
    }
}

// coilsize: reads a simulation output file on standard input and prints, per frame, the time,
// radius of gyration, end-to-end distance and contour length of the chain as comma-separated values.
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
    // The colour lines end at the empty line before the first frame.
    do {
        if (!readLine(line)) return fail("Did not find end of structure definition\n");
    } while (!isspace(static_cast<unsigned char>(line[0])));

    std::vector<double> times;
    std::vector<std::vector<cl_float4>> frames;
    bool more = readLine(line);
    while (more) {
        double time;
        if (sscanf(line, "Time %lf", &time) != 1) {
            fprintf(stderr, "Bad Time line: %s\n", line);
            return -1;
        }
        times.push_back(time);
        frames.emplace_back();
        std::vector<cl_float4>& points = frames.back();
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
            points.push_back(p);
        }
        if (more) more = readLine(line);
    }
    fclose(stdin);

    printf("Time, RoG, EndToEnd, Contour\n");
    for (size_t f = 0; f < frames.size(); ++f) {
        const double endToEndSquared = endToEndDistanceSquared(frames[f]);
        const double endToEnd = frames[f].size() < 2 ? endToEndSquared : std::sqrt(endToEndSquared);
        printf("%lg, %lg, %lg, %lg\n", times[f], radiusOfGyration(frames[f]), endToEnd,
               contourLength(frames[f]));
    }
    int error = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) error = errno ? errno : EIO;
    if (fclose(stdout) != 0 && !error) error = errno ? errno : EIO;
    if (error) {
        errno = error;
        perror("Could not write output");
        return -1;
    }
    return 0;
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

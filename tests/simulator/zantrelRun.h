// Helpers of the Zantrel process tests: running it on the CPU device, reading its output file.
#pragma once

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

namespace zantrelRun {

// Runs Zantrel on the CPU device with the given arguments. Small models step fastest on one
// device thread (each launch wakes every thread), and test programs run side by side: one thread
// unless the environment says otherwise.
inline testutil::ProcessResult zantrel(const std::vector<std::string>& args) {
    setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
    std::vector<std::string> argv = {testutil::program("Zantrel"), "-CPU"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::run(argv);
}

struct Frame {
    std::string timeLine;  // "Time ..." as written
    double time = 0.0;
    std::vector<std::string> positionLines;        // as written
    std::vector<std::array<double, 3>> positions;  // the same, read back
};

struct OutputFile {
    std::vector<std::string> header;  // every line before the first frame's separator
    std::vector<Frame> frames;
};

// Splits an output file into its header and frames; a frame is an empty line, a "Time" line and
// the position lines up to the next empty line.
inline OutputFile readOutput(const std::string& path) {
    const std::vector<std::string> lines = testutil::lines(testutil::readFile(path));
    OutputFile out;
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("Time ", 0) != 0)
        ++i;
    const size_t headerEnd = i > 0 ? i - 1 : 0;  // drop the separator of the first frame
    out.header.assign(lines.begin(), lines.begin() + headerEnd);
    while (i < lines.size()) {
        Frame frame;
        frame.timeLine = lines[i];
        frame.time = std::strtod(lines[i].c_str() + 5, nullptr);
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
            frame.positionLines.push_back(lines[i]);
            std::array<double, 3> p{};
            char* end = const_cast<char*>(lines[i].c_str());
            for (double& c : p)
                c = std::strtod(end, &end);
            frame.positions.push_back(p);
        }
        out.frames.push_back(frame);
        if (i < lines.size()) ++i;  // the next frame's separator
    }
    return out;
}

// Lines of `text` that begin with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : testutil::lines(text)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

}  // namespace zantrelRun

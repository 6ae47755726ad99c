// Runs a generator under limits, for inputs that could make it write or allocate without end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

namespace generatortest {

// Runs the generator `name` with `words` in `cwd` (empty: the test's own), its files limited to
// 512 kB, its memory to 1 GB and its time to 60 s, so that a refusal that stops working fails the
// test instead of filling the disk, exhausting memory or hanging.
inline testutil::ProcessResult runLimited(const std::string& name, const std::vector<std::string>& words,
                                          const std::string& cwd = "") {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "ulimit -f 1024; ulimit -v 1000000; exec timeout 60 \"$@\"", "sh",
                                     testutil::program(name)};
    argv.insert(argv.end(), words.begin(), words.end());
    return testutil::run(argv, "", cwd);
}

// Runs `name` limited, with `words` and then the output file out.txt, in `dir`, and expects a
// refusal: status 255, exactly `message` on standard error (a NaN in it written "(nan)"), nothing on
// standard output, no file.
inline void expectRefused(const std::string& name, std::vector<std::string> words, const std::string& dir,
                          const std::string& message) {
    std::string trace = name;
    for (const std::string& word : words)
        trace += " " + word;
    SCOPED_TRACE(trace);
    const std::string output = dir + "/out.txt";
    std::remove(output.c_str());  // left by an earlier case that failed
    words.push_back("out.txt");
    const testutil::ProcessResult r = runLimited(name, words, dir);
    EXPECT_EQ(r.status, 255);
    // The sign a NaN prints with is the platform's.
    std::string err = r.err;
    const size_t nan = err.find("(-nan)");
    if (nan != std::string::npos) err.erase(nan + 1, 1);
    EXPECT_EQ(err, message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(testutil::fileExists(output));
}

}  // namespace generatortest

// Runs a generator under limits, for inputs that could make it write or allocate without end.
#pragma once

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

}  // namespace generatortest

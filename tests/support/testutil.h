// Test helpers: run a program as a process, temporary directories, whole-file I/O.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testutil {

struct ProcessResult {
    int status = -1;  // exit status as the shell sees it (0-255), or 128 + signal number
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs argv[0] (a path) with the given arguments, feeding `input` to its standard input; input
// the child does not read is dropped. `cwd` empty keeps the test's working directory.
ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "",
                  const std::string& cwd = "");

// Path of a program built by this project (next to the kernel files).
std::string program(const std::string& name);

// Path of a file below the source tree, e.g. sourcePath("tests/engine/data/x.txt").
std::string sourcePath(const std::string& relative);

// A fresh, empty directory below the system's temporary directory, removed when the test
// program ends.
std::string tempDir();

// The whole file; throws std::runtime_error naming the path when it cannot be opened.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// The lines of a text, without their line ends; a final line end does not start a new line.
std::vector<std::string> lines(const std::string& text);

// Caps this process's address space at its present size plus `extraBytes`, so that a larger
// allocation fails; for death-test children that must run out of memory.
void capAddressSpace(size_t extraBytes);

}  // namespace testutil

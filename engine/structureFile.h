// The structure file: optional "meta" lines, a "structure {" block of settings and mass, spring
// and hinge lines, closed by a line beginning with "}". Also the line and word readers that the
// output-file reader shares.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "model.h"

// Reads a structure file from `file` (positioned at its start) and builds the three lists.
// On success every out-argument is written (lists newest first, settings read or defaulted) and
// the stream is left just after the closing line. A number written as nan or inf, or beyond the
// double range, refuses its line as a bad one; zero and negative values are accepted. On failure, a file that
// cannot be read or memory that runs out included, one message starting with "parse_structure_from_file: "
// goes to standard error, the lists and settings are left as the caller had them, and `meta` holds the
// metadata lines read so far.
//   random_force: magnitude of the random force (N), default 5.0
//   time_step: time step (s), required
//   collision_spring_constant: stiffness of the collision force (N/m), default 2.0
//   spring_damping_factor: spring damping as a factor of the spring constant, default 0.0
//   random_number_seed: seed of the random force, default 42
//   meta: the metadata lines, each whole with its line end, in file order
bool parse_structure_from_file(FILE* file, mass_node** masses, spring_node** springs, hinge_node** hinges,
                               double* random_force, double* time_step, double* collision_spring_constant,
                               double* spring_damping_factor, int* random_number_seed,
                               std::vector<std::string>* meta);

// Reads whole lines of any length, line end included.
class text_line_reader {
  public:
    explicit text_line_reader(FILE* file) : file_(file) {}
    ~text_line_reader();
    text_line_reader(const text_line_reader&) = delete;
    text_line_reader& operator=(const text_line_reader&) = delete;

    // The next line into `line`; false at the end of the file when nothing is left, and also
    // when the file cannot be read or memory runs out, which failed() then tells apart.
    bool next(std::string& line);
    bool failed() const { return error_ != 0; }
    // Why the last read failed, as an errno value (0 when it did not).
    int error() const { return error_; }

  private:
    FILE* file_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    int error_ = 0;
};

// The words of a line; words are separated by white space (blanks, tabs, line ends).
std::vector<std::string> split_words(const std::string& line);

// True when the whole word reads as a floating-point number.
bool word_to_double(const std::string& word, double* value);

// True when the whole word reads as a decimal integer that fits an int.
bool word_to_int(const std::string& word, int* value);

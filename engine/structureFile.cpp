#include "structureFile.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

text_line_reader::~text_line_reader() {
    std::free(buffer_);
}

bool text_line_reader::next(std::string& line) {
    // getline reports the end of the file, a read error and a failed allocation alike; only the
    // last two set errno or the stream's error flag.
    errno = 0;
    ssize_t length = getline(&buffer_, &capacity_, file_);
    if (length < 0) {
        if (std::ferror(file_) || errno != 0) error_ = errno != 0 ? errno : EIO;
        return false;
    }
    try {
        line.assign(buffer_, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        error_ = ENOMEM;
        return false;
    }
    return true;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && is_space(line[i]))
            ++i;
        size_t start = i;
        while (i < n && !is_space(line[i]))
            ++i;
        if (i > start) words.emplace_back(line, start, i - start);
    }
    return words;
}

bool word_to_double(const std::string& word, double* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size()) return false;
    *value = v;
    return true;
}

bool word_to_int(const std::string& word, int* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() + word.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

namespace {

// One field of an element or setting line after its keyword.
struct field {
    std::string word;
    double number = 0.0;
    int integer = 0;
};

// scan_fields' count for a line that holds a number that is not finite.
constexpr int notFiniteField = -1;

// Reads the words after the keyword by `kinds` ('w' any word, 'n' number, 'i' integer), left to
// right, up to the first one that is missing or not of its kind. Returns the number of fields
// read, the keyword included, or notFiniteField when a number read is nan, inf or overflows: such
// a line is refused whatever its field count, since the value would poison the whole run.
int scan_fields(const std::vector<std::string>& words, const char* kinds, field* out) {
    int read = 1;
    for (size_t k = 0; kinds[k]; ++k) {
        size_t w = k + 1;
        if (w >= words.size()) break;
        bool ok = true;
        if (kinds[k] == 'n') {
            ok = word_to_double(words[w], &out[k].number);
            if (ok && !std::isfinite(out[k].number)) return notFiniteField;
        }
        if (kinds[k] == 'i') ok = word_to_int(words[w], &out[k].integer);
        if (!ok) break;
        out[k].word = words[w];
        ++read;
    }
    return read;
}

void report(const char* format, ...) {
    std::fputs("parse_structure_from_file: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

template <typename Node>
void free_list(Node* node) {
    while (node) {
        Node* next = node->next;
        std::free(node);
        node = next;
    }
}

// Records built by a read that failed are not handed to anyone.
void release(mass_node* masses, spring_node* springs, hinge_node* hinges) {
    free_list(masses);
    free_list(springs);
    free_list(hinges);
}

bool starts_with(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The lists one read builds; released unless they are handed to the caller.
struct built_lists {
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
};

// The five global settings, at their defaults.
struct global_settings {
    double randomForce = 5.0, timeStep = 0.0, collisionSpringConstant = 2.0, springDampingFactor = 0.0;
    int seed = 42;
};

struct number_setting {
    const char* keyword;
    double* value;
};
struct integer_setting {
    const char* keyword;
    int* value;
};

// One read of a structure file: the metadata, the structure line, then the body line by line.
// Each step returns false after its message. A failed allocation of the standard containers
// throws std::bad_alloc, which the caller reports.
class structure_reader {
  public:
    structure_reader(FILE* file, built_lists& lists, global_settings& settings)
        : reader(file), lists(lists), settings(settings) {}

    bool read(std::vector<std::string>* meta) {
        return read_metadata(meta) && read_structure_line() && read_body() && check_time_step();
    }

  private:
    // The "meta" lines before the structure line; leaves the first other line in `line`.
    bool read_metadata(std::vector<std::string>* meta) {
        if (!reader.next(line)) return missing_line("Could not read structure line\n");
        while (starts_with(line, "meta")) {
            meta->push_back(line);
            if (!reader.next(line)) return missing_line("Could not read structure line\n");
        }
        return true;
    }

    bool read_structure_line() {
        const std::vector<std::string> words = split_words(line);
        if (words.size() < 2) {
            report("Too short structure line\n");
            return false;
        }
        if (words[0] != "structure" || words[1] != "{") {
            report("Bad structure line:\n(%s)", line.c_str());
            return false;
        }
        return true;
    }

    // Body lines up to the closing line; blank lines are skipped.
    bool read_body() {
        if (!reader.next(line)) return missing_line("End of structure not found\n");
        while (line.empty() || line[0] != '}') {
            const std::vector<std::string> words = split_words(line);
            if (!words.empty() && !read_body_line(words)) return false;
            if (!reader.next(line)) return missing_line("End of structure not found\n");
        }
        return true;
    }

    bool check_time_step() const {
        if (haveTimeStep) return true;
        report("Time step not specified in file.\n");
        return false;
    }

    bool read_body_line(const std::vector<std::string>& words) {
        const std::string& keyword = words[0];
        if (keyword == "mass") return read_mass(words);
        if (keyword == "spring") return read_spring(words);
        if (keyword == "hinge") return read_hinge(words);
        for (const number_setting& s : numberSettings) {
            if (keyword == s.keyword) return read_number_setting(s, words);
        }
        for (const integer_setting& s : integerSettings) {
            if (keyword == s.keyword) return read_integer_setting(s, words);
        }
        report("Unrecognized keyword on line: %s\n", line.c_str());
        return false;
    }

    // A setting line is valid when exactly its keyword and value read.
    bool read_number_setting(const number_setting& s, const std::vector<std::string>& words) {
        field f[1];
        if (scan_fields(words, "n", f) != 2) return bad_line(s.keyword);
        *s.value = f[0].number;
        if (s.value == &settings.timeStep) haveTimeStep = true;
        return true;
    }

    bool read_integer_setting(const integer_setting& s, const std::vector<std::string>& words) {
        field f[1];
        if (scan_fields(words, "i", f) != 2) return bad_line(s.keyword);
        *s.value = f[0].integer;
        return true;
    }

    // name, mass, x, y, z, [colour, [damping, [radius]]]; missing ones from the running settings.
    bool read_mass(const std::vector<std::string>& words) {
        field f[8];
        const int read = scan_fields(words, "wnnnninn", f);
        if (read < 6) return bad_line("mass");
        const int massColor = read >= 7 ? f[5].integer : color;
        const double damping = read >= 8 ? f[6].number : massDamping;
        const double radius = read >= 9 ? f[7].number : massRadius;
        if (find_mass_by_name(names, f[0].word)) {
            report("Mass name repeated: %s\n", f[0].word.c_str());
            return false;
        }
        if (add_mass(&lists.masses, f[1].number, f[2].number, f[3].number, f[4].number, massColor, damping,
                     radius) != 0) {
            report("Could not add mass\n");
            return false;
        }
        names.add(f[0].word, lists.masses);
        return true;
    }

    // name1, name2, [rest length, spring constant, [third value]]; without constants both are
    // derived from the distance of the two masses.
    bool read_spring(const std::vector<std::string>& words) {
        field f[5];
        const int read = scan_fields(words, "wwnnn", f);
        if (read < 3 || read == 4) return bad_line("spring");
        mass_node* mass1 = find_mass_by_name(names, f[0].word);
        mass_node* mass2 = find_mass_by_name(names, f[1].word);
        if (!mass1 || !mass2) {
            report("Could not find masses: %s %s\n", f[0].word.c_str(), f[1].word.c_str());
            return false;
        }
        double restLength, springConstant;
        if (read == 3) {
            restLength = mass_distance(mass1, mass2) * restLengthFraction;
            springConstant = springConstantOverLength / mass_distance(mass1, mass2);
        } else {
            restLength = f[2].number;
            springConstant = f[3].number;
        }
        const double thirdValue = read >= 6 ? f[4].number : 1e100;
        if (add_spring(&lists.springs, restLength, springConstant, mass1, mass2, thirdValue, color) != 0) {
            report("Could not add spring\n");
            return false;
        }
        return true;
    }

    // name1, name2, name3, [hinge constant]; without it, derived from the first and third mass.
    bool read_hinge(const std::vector<std::string>& words) {
        field f[4];
        const int read = scan_fields(words, "wwwn", f);
        if (read < 4) return bad_line("hinge");
        mass_node* mass1 = find_mass_by_name(names, f[0].word);
        mass_node* mass2 = find_mass_by_name(names, f[1].word);
        mass_node* mass3 = find_mass_by_name(names, f[2].word);
        if (!mass1 || !mass2 || !mass3) {
            report("Could not find masses: %s %s %s\n", f[0].word.c_str(), f[1].word.c_str(),
                   f[2].word.c_str());
            return false;
        }
        const double hingeConstant =
            read == 4 ? hingeConstantOverLength / mass_distance(mass1, mass3) : f[3].number;
        if (add_hinge(&lists.hinges, hingeConstant, mass1, mass2, mass3, color) != 0) {
            report("Could not add hinge\n");
            return false;
        }
        return true;
    }

    bool bad_line(const char* keyword) const {
        report("Bad %s line: %s\n", keyword, line.c_str());
        return false;
    }

    // A line that could not be read is reported as such, not as the end of the file.
    bool missing_line(const char* atEnd) const {
        if (reader.failed())
            report("Could not read the file: %s\n", std::strerror(reader.error()));
        else
            report("%s", atEnd);
        return false;
    }

    text_line_reader reader;
    std::string line;  // the line being read, line end included
    built_lists& lists;
    global_settings& settings;
    mass_name_index names;
    bool haveTimeStep = false;

    // The running settings: each applies to the element lines after it.
    double massDamping = 5.0, massRadius = 0.2, springConstantOverLength = 1.0, restLengthFraction = 1.0,
           hingeConstantOverLength = 1.0;
    int color = 1;

    // The setting keywords and the values their lines set.
    const number_setting numberSettings[9] = {
        {"mass_damping", &massDamping},
        {"random_force", &settings.randomForce},
        {"time_step", &settings.timeStep},
        {"collision_spring_constant", &settings.collisionSpringConstant},
        {"spring_damping_factor", &settings.springDampingFactor},
        {"mass_radius", &massRadius},
        {"spring_constant_over_length", &springConstantOverLength},
        {"rest_length_fraction", &restLengthFraction},
        {"hinge_constant_over_length", &hingeConstantOverLength},
    };
    const integer_setting integerSettings[2] = {{"random_number_seed", &settings.seed}, {"color", &color}};
};

}  // namespace

bool parse_structure_from_file(FILE* file, mass_node** masses, spring_node** springs, hinge_node** hinges,
                               double* random_force, double* time_step, double* collision_spring_constant,
                               double* spring_damping_factor, int* random_number_seed,
                               std::vector<std::string>* meta) {
    std::printf("Parsing structure from input file\n");
    meta->clear();

    built_lists lists;
    global_settings settings;
    bool read = false;
    try {
        read = structure_reader(file, lists, settings).read(meta);
    } catch (const std::bad_alloc&) {
        report("Could not read the file: %s\n", std::strerror(ENOMEM));
    }
    if (!read) {
        release(lists.masses, lists.springs, lists.hinges);
        return false;
    }
    std::printf("Done parsing input file\n");
    *masses = lists.masses;
    *springs = lists.springs;
    *hinges = lists.hinges;
    *random_force = settings.randomForce;
    *time_step = settings.timeStep;
    *collision_spring_constant = settings.collisionSpringConstant;
    *spring_damping_factor = settings.springDampingFactor;
    *random_number_seed = settings.seed;
    return true;
}

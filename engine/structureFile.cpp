#include "structureFile.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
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

// Reads the words after the keyword by `kinds` ('w' any word, 'n' number, 'i' integer), left to
// right, up to the first one that is missing or not of its kind. Returns the number of fields
// read, the keyword included.
int scan_fields(const std::vector<std::string>& words, const char* kinds, field* out) {
    int read = 1;
    for (size_t k = 0; kinds[k]; ++k) {
        size_t w = k + 1;
        if (w >= words.size()) break;
        bool ok = true;
        if (kinds[k] == 'n') ok = word_to_double(words[w], &out[k].number);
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

// Reads the whole structure into `lists` and `settings`; false after its message. A failed
// allocation of the standard containers throws std::bad_alloc, which the caller reports.
bool read_structure(FILE* file, built_lists& lists, global_settings& settings,
                    std::vector<std::string>* meta) {
    bool haveTimeStep = false;

    double massDamping = 5.0, massRadius = 0.2, springConstantOverLength = 1.0, restLengthFraction = 1.0,
           hingeConstantOverLength = 1.0;
    int color = 1;

    struct numberSetting {
        const char* keyword;
        double* value;
    };
    const numberSetting numberSettings[] = {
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
    struct integerSetting {
        const char* keyword;
        int* value;
    };
    const integerSetting integerSettings[] = {{"random_number_seed", &settings.seed}, {"color", &color}};

    mass_node*& massList = lists.masses;
    spring_node*& springList = lists.springs;
    hinge_node*& hingeList = lists.hinges;
    mass_name_index names;

    text_line_reader reader(file);
    // A line that could not be read is reported as such, not as the end of the file.
    auto missingLine = [&](const char* atEnd) {
        if (reader.failed())
            report("Could not read the file: %s\n", std::strerror(reader.error()));
        else
            report("%s", atEnd);
        return false;
    };

    std::string line;
    if (!reader.next(line)) return missingLine("Could not read structure line\n");
    while (starts_with(line, "meta")) {
        meta->push_back(line);
        if (!reader.next(line)) return missingLine("Could not read structure line\n");
    }

    std::vector<std::string> words = split_words(line);
    if (words.size() < 2) {
        report("Too short structure line\n");
        return false;
    }
    if (words[0] != "structure" || words[1] != "{") {
        report("Bad structure line:\n(%s)", line.c_str());
        return false;
    }

    if (!reader.next(line)) return missingLine("End of structure not found\n");
    while (line.empty() || line[0] != '}') {
        words = split_words(line);
        if (!words.empty()) {
            const std::string& keyword = words[0];
            field f[8];
            bool known = false;
            for (const numberSetting& s : numberSettings) {
                if (keyword != s.keyword) continue;
                known = true;
                if (scan_fields(words, "n", f) != 2) {
                    report("Bad %s line: %s\n", s.keyword, line.c_str());
                    return false;
                }
                *s.value = f[0].number;
                if (s.value == &settings.timeStep) haveTimeStep = true;
            }
            for (const integerSetting& s : integerSettings) {
                if (keyword != s.keyword) continue;
                known = true;
                if (scan_fields(words, "i", f) != 2) {
                    report("Bad %s line: %s\n", s.keyword, line.c_str());
                    return false;
                }
                *s.value = f[0].integer;
            }
            if (keyword == "mass") {
                known = true;
                int read = scan_fields(words, "wnnnninn", f);
                if (read < 6) {
                    report("Bad mass line: %s\n", line.c_str());
                    return false;
                }
                int massColor = read >= 7 ? f[5].integer : color;
                double damping = read >= 8 ? f[6].number : massDamping;
                double radius = read >= 9 ? f[7].number : massRadius;
                if (find_mass_by_name(names, f[0].word)) {
                    report("Mass name repeated: %s\n", f[0].word.c_str());
                    return false;
                }
                if (add_mass(&massList, f[1].number, f[2].number, f[3].number, f[4].number, massColor,
                             damping, radius) != 0) {
                    report("Could not add mass\n");
                    return false;
                }
                names.add(f[0].word, massList);
            } else if (keyword == "spring") {
                known = true;
                int read = scan_fields(words, "wwnnn", f);
                if (read < 3 || read == 4) {
                    report("Bad spring line: %s\n", line.c_str());
                    return false;
                }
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
                double thirdValue = read >= 6 ? f[4].number : 1e100;
                if (add_spring(&springList, restLength, springConstant, mass1, mass2, thirdValue, color) !=
                    0) {
                    report("Could not add spring\n");
                    return false;
                }
            } else if (keyword == "hinge") {
                known = true;
                int read = scan_fields(words, "wwwn", f);
                if (read < 4) {
                    report("Bad hinge line: %s\n", line.c_str());
                    return false;
                }
                mass_node* mass1 = find_mass_by_name(names, f[0].word);
                mass_node* mass2 = find_mass_by_name(names, f[1].word);
                mass_node* mass3 = find_mass_by_name(names, f[2].word);
                if (!mass1 || !mass2 || !mass3) {
                    report("Could not find masses: %s %s %s\n", f[0].word.c_str(), f[1].word.c_str(),
                           f[2].word.c_str());
                    return false;
                }
                double hingeConstant =
                    read == 4 ? hingeConstantOverLength / mass_distance(mass1, mass3) : f[3].number;
                if (add_hinge(&hingeList, hingeConstant, mass1, mass2, mass3, color) != 0) {
                    report("Could not add hinge\n");
                    return false;
                }
            }
            if (!known) {
                report("Unrecognized keyword on line: %s\n", line.c_str());
                return false;
            }
        }
        if (!reader.next(line)) return missingLine("End of structure not found\n");
    }

    if (!haveTimeStep) {
        report("Time step not specified in file.\n");
        return false;
    }
    return true;
}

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
        read = read_structure(file, lists, settings, meta);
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

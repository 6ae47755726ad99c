#include "structureFile.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

text_line_reader::~text_line_reader() {
    std::free(buffer_);
}

bool text_line_reader::next(std::string& line) {
    ssize_t length = getline(&buffer_, &capacity_, file_);
    if (length < 0) return false;
    line.assign(buffer_, static_cast<size_t>(length));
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

}  // namespace

bool parse_structure_from_file(FILE* file, mass_node** masses, spring_node** springs, hinge_node** hinges,
                               double* random_force, double* time_step, double* collision_spring_constant,
                               double* spring_damping_factor, int* random_number_seed,
                               std::vector<std::string>* meta) {
    std::printf("Parsing structure from input file\n");
    meta->clear();

    double randomForce = 5.0, timeStep = 0.0, collisionSpringConstant = 2.0, springDampingFactor = 0.0;
    int seed = 42;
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
        {"random_force", &randomForce},
        {"time_step", &timeStep},
        {"collision_spring_constant", &collisionSpringConstant},
        {"spring_damping_factor", &springDampingFactor},
        {"mass_radius", &massRadius},
        {"spring_constant_over_length", &springConstantOverLength},
        {"rest_length_fraction", &restLengthFraction},
        {"hinge_constant_over_length", &hingeConstantOverLength},
    };
    struct integerSetting {
        const char* keyword;
        int* value;
    };
    const integerSetting integerSettings[] = {{"random_number_seed", &seed}, {"color", &color}};

    mass_node* massList = nullptr;
    spring_node* springList = nullptr;
    hinge_node* hingeList = nullptr;
    mass_name_index names;

    auto fail = [&]() {
        release(massList, springList, hingeList);
        return false;
    };

    text_line_reader reader(file);
    std::string line;
    if (!reader.next(line)) {
        report("Could not read structure line\n");
        return fail();
    }
    while (starts_with(line, "meta")) {
        meta->push_back(line);
        if (!reader.next(line)) {
            report("Could not read structure line\n");
            return fail();
        }
    }

    std::vector<std::string> words = split_words(line);
    if (words.size() < 2) {
        report("Too short structure line\n");
        return fail();
    }
    if (words[0] != "structure" || words[1] != "{") {
        report("Bad structure line:\n(%s)", line.c_str());
        return fail();
    }

    if (!reader.next(line)) {
        report("End of structure not found\n");
        return fail();
    }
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
                    return fail();
                }
                *s.value = f[0].number;
                if (s.value == &timeStep) haveTimeStep = true;
            }
            for (const integerSetting& s : integerSettings) {
                if (keyword != s.keyword) continue;
                known = true;
                if (scan_fields(words, "i", f) != 2) {
                    report("Bad %s line: %s\n", s.keyword, line.c_str());
                    return fail();
                }
                *s.value = f[0].integer;
            }
            if (keyword == "mass") {
                known = true;
                int read = scan_fields(words, "wnnnninn", f);
                if (read < 6) {
                    report("Bad mass line: %s\n", line.c_str());
                    return fail();
                }
                int massColor = read >= 7 ? f[5].integer : color;
                double damping = read >= 8 ? f[6].number : massDamping;
                double radius = read >= 9 ? f[7].number : massRadius;
                if (find_mass_by_name(names, f[0].word)) {
                    report("Mass name repeated: %s\n", f[0].word.c_str());
                    return fail();
                }
                if (add_mass(&massList, f[1].number, f[2].number, f[3].number, f[4].number, massColor,
                             damping, radius) != 0) {
                    report("Could not add mass\n");
                    return fail();
                }
                names.add(f[0].word, massList);
            } else if (keyword == "spring") {
                known = true;
                int read = scan_fields(words, "wwnnn", f);
                if (read < 3 || read == 4) {
                    report("Bad spring line: %s\n", line.c_str());
                    return fail();
                }
                mass_node* mass1 = find_mass_by_name(names, f[0].word);
                mass_node* mass2 = find_mass_by_name(names, f[1].word);
                if (!mass1 || !mass2) {
                    report("Could not find masses: %s %s\n", f[0].word.c_str(), f[1].word.c_str());
                    return fail();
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
                    return fail();
                }
            } else if (keyword == "hinge") {
                known = true;
                int read = scan_fields(words, "wwwn", f);
                if (read < 4) {
                    report("Bad hinge line: %s\n", line.c_str());
                    return fail();
                }
                mass_node* mass1 = find_mass_by_name(names, f[0].word);
                mass_node* mass2 = find_mass_by_name(names, f[1].word);
                mass_node* mass3 = find_mass_by_name(names, f[2].word);
                if (!mass1 || !mass2 || !mass3) {
                    report("Could not find masses: %s %s %s\n", f[0].word.c_str(), f[1].word.c_str(),
                           f[2].word.c_str());
                    return fail();
                }
                double hingeConstant =
                    read == 4 ? hingeConstantOverLength / mass_distance(mass1, mass3) : f[3].number;
                if (add_hinge(&hingeList, hingeConstant, mass1, mass2, mass3, color) != 0) {
                    report("Could not add hinge\n");
                    return fail();
                }
            }
            if (!known) {
                report("Unrecognized keyword on line: %s\n", line.c_str());
                return fail();
            }
        }
        if (!reader.next(line)) {
            report("End of structure not found\n");
            return fail();
        }
    }

    if (!haveTimeStep) {
        report("Time step not specified in file.\n");
        return fail();
    }
    std::printf("Done parsing input file\n");
    *masses = massList;
    *springs = springList;
    *hinges = hingeList;
    *random_force = randomForce;
    *time_step = timeStep;
    *collision_spring_constant = collisionSpringConstant;
    *spring_damping_factor = springDampingFactor;
    *random_number_seed = seed;
    return true;
}

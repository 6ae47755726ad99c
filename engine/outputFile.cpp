#include "outputFile.h"

#include <sys/types.h>

#include <string>
#include <vector>

#include "structureFile.h"

bool parse_continue(FILE* file, mass_node* masses, int* frame_count, double* last_time) {
    // 64-bit offsets: the position after the last time line must be exact in files beyond 2 GiB.
    off_t lastFrame = ftello(file);
    int frames = 0;
    double time = 0.0;

    text_line_reader reader(file);
    std::string line;
    while (reader.next(line)) {
        if (line.compare(0, 4, "Time") != 0) continue;
        lastFrame = ftello(file);
        ++frames;
        std::vector<std::string> words = split_words(line);
        if (words.size() < 2 || !word_to_double(words[1], &time)) {
            std::fprintf(stderr, "parse_continue: Line with time was improperly read.\n");
            return false;
        }
    }

    bool positioned = lastFrame >= 0 && fseeko(file, lastFrame, SEEK_SET) == 0;
    for (mass_node* mass = masses; mass; mass = mass->next) {
        double x, y, z;
        std::vector<std::string> words;
        if (positioned && reader.next(line)) words = split_words(line);
        if (words.size() < 3 || !word_to_double(words[0], &x) || !word_to_double(words[1], &y) ||
            !word_to_double(words[2], &z)) {
            std::fprintf(stderr, "parse_continue: Old coordinates improperly read.\n");
            return false;
        }
        mass->x = x;
        mass->y = y;
        mass->z = z;
    }
    *frame_count = frames;
    *last_time = time;
    return true;
}

bool write_text_file(const std::string& fileName, bool append, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(fileName.c_str(), append ? "a" : "w");
    if (file == nullptr) {
        std::fprintf(stderr, "ERROR: Unable to open %s.\n", fileName.c_str());
        return false;
    }
    bool written = write(file);
    written = (std::fflush(file) == 0) && written;
    written = (std::fclose(file) == 0) && written;
    if (!written) std::fprintf(stderr, "ERROR: Could not write %s.\n", fileName.c_str());
    return written;
}

bool write_text(FILE* file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

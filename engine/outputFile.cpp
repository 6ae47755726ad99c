#include "outputFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "structureFile.h"

namespace {

const char* const badTime = "parse_continue: Line with time was improperly read.\n";
const char* const badCoordinates = "parse_continue: Old coordinates improperly read.\n";

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool report_read_error(int error) {
    std::fprintf(stderr, "parse_continue: Could not read the file: %s\n", std::strerror(error));
    return false;
}

// The frames before the damage are whole: a copy cut after them can be continued.
bool report_damage(const char* message, int completeFrames) {
    std::fputs(message, stderr);
    std::fprintf(stderr, "parse_continue: The file holds %d complete frames before the damage.\n",
                 completeFrames);
    return false;
}

// A position line as the simulator writes it: three numbers, then the line end.
bool read_position(const std::string& line, mass_node* mass) {
    if (line.empty() || line.back() != '\n') return false;
    const std::vector<std::string> words = split_words(line);
    double x, y, z;
    if (words.size() < 3 || !word_to_double(words[0], &x) || !word_to_double(words[1], &y) ||
        !word_to_double(words[2], &z))
        return false;
    mass->x = x;
    mass->y = y;
    mass->z = z;
    return true;
}

// parse_continue itself; a failed allocation of the standard containers throws std::bad_alloc.
bool read_last_frame(FILE* file, mass_node* masses, int* frame_count, double* last_time, off_t* frames_end) {
    // 64-bit offsets: the position after the last time line must be exact in files beyond 2 GiB.
    off_t lastFrame = ftello(file);
    if (lastFrame < 0) return report_read_error(errno);
    int frames = 0;
    double time = 0.0;
    bool timeLineEnded = true;

    text_line_reader reader(file);
    std::string line;
    while (reader.next(line)) {
        if (line.compare(0, 4, "Time") != 0) continue;
        lastFrame = ftello(file);
        ++frames;
        timeLineEnded = line.back() == '\n';
        std::vector<std::string> words = split_words(line);
        if (words.size() < 2 || !word_to_double(words[1], &time)) return report_damage(badTime, frames - 1);
    }
    if (reader.failed()) return report_read_error(reader.error());
    // A run cannot go on from a time that is not finite, in the single precision the simulator
    // takes it in.
    if (frames > 0 && !std::isfinite(static_cast<float>(time))) return report_damage(badTime, frames - 1);

    // The last frame must be whole, its time line and every position line ended by a line end:
    // a run killed or stopped by a full disk leaves exactly such a cut frame behind.
    const int earlierFrames = frames > 0 ? frames - 1 : 0;
    if (!timeLineEnded) return report_damage(badCoordinates, earlierFrames);
    if (fseeko(file, lastFrame, SEEK_SET) != 0) return report_read_error(errno);
    for (mass_node* mass = masses; mass; mass = mass->next) {
        if (!reader.next(line)) {
            if (reader.failed()) return report_read_error(reader.error());
            return report_damage(badCoordinates, earlierFrames);
        }
        if (!read_position(line, mass)) return report_damage(badCoordinates, earlierFrames);
    }

    // Only white space may follow the last frame; the next frame goes right after it.
    *frames_end = -1;
    if (frames > 0) {
        *frames_end = ftello(file);
        int c;
        while ((c = std::getc(file)) != EOF) {
            if (!is_blank(c)) return report_damage(badCoordinates, frames);
        }
        if (std::ferror(file)) return report_read_error(errno);
    }
    *frame_count = frames;
    *last_time = time;
    return true;
}

}  // namespace

bool parse_continue(FILE* file, mass_node* masses, int* frame_count, double* last_time, off_t* frames_end) {
    off_t end = -1;
    try {
        if (!read_last_frame(file, masses, frame_count, last_time, &end)) return false;
    } catch (const std::bad_alloc&) {
        return report_read_error(ENOMEM);
    }
    if (frames_end) *frames_end = end;
    return true;
}

namespace {

// The message for a file that could not be written, and the system's reason on the next line.
void report_write_error(const std::string& fileName, int error) {
    std::fprintf(stderr, "ERROR: Could not write %s.\n", fileName.c_str());
    if (error != 0) std::fprintf(stderr, "%s\n", std::strerror(error));
}

}  // namespace

bool write_text_file(const std::string& fileName, bool append, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(fileName.c_str(), append ? "a" : "w");
    if (file == nullptr) {
        std::fprintf(stderr, "ERROR: Unable to open %s.\n%s\n", fileName.c_str(), std::strerror(errno));
        return false;
    }
    if (!write_text_to(file, fileName, write)) {
        std::fclose(file);
        return false;
    }
    return close_text_file(file, fileName);
}

bool write_text_to(FILE* file, const std::string& fileName, const std::function<bool(FILE*)>& write) {
    errno = 0;
    const bool written = write(file) && std::fflush(file) == 0;
    if (!written) report_write_error(fileName, errno);
    return written;
}

bool close_text_file(FILE* file, const std::string& fileName) {
    if (std::fclose(file) == 0) return true;
    report_write_error(fileName, errno);
    return false;
}

bool write_text(FILE* file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

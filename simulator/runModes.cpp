// Zantrel's run modes and save loop.
#include "runModes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "model.h"
#include "outputFile.h"
#include "structureFile.h"
#include "zantroSim.h"

namespace {

// perror with a formatted prefix.
void reportSystemError(const char* format, const std::string& path) {
    std::vector<char> message(path.size() + 128);
    std::snprintf(message.data(), message.size(), format, path.c_str());
    std::perror(message.data());
}

// The whole content of an open stream; false, with errno saying why, on a read error or when
// memory runs out.
bool readAll(FILE* file, std::string& content) {
    char buffer[65536];
    size_t got;
    try {
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            content.append(buffer, got);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return std::ferror(file) == 0;
}

// True when `path` names the file open as `file` (same device and inode), whatever the path.
bool sameFile(FILE* file, const std::string& path) {
    struct stat opened, named;
    if (fstat(fileno(file), &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The header of a new output file: collision scheme, the structure file's bytes unchanged, the
// mass colours in list order. False, after a message, when it cannot be written completely.
bool writeHeader(const std::string& outfile, int scheme, const std::string& structure,
                 const mass_node* masses) {
    FILE* file = std::fopen(outfile.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "Could not open %s\n", outfile.c_str());
        return false;
    }
    bool written = std::fprintf(file, "meta collision_scheme %d\n", scheme) > 0;
    written = written && std::fwrite(structure.data(), 1, structure.size(), file) == structure.size();
    written = written && std::fputs("\nMassColors\n", file) >= 0;
    for (const mass_node* m = masses; written && m != nullptr; m = m->next) {
        written = std::fprintf(file, "%d\n", m->color) > 0;
    }
    written = (std::fflush(file) == 0) && written;
    written = (std::fclose(file) == 0) && written;
    if (!written) reportSystemError("Could not write the header of %s", outfile);
    return written;
}

// Counts the steps of a run whose conjugate-gradient solve stopped at its iteration limit: the
// run goes on with the last iterate, so the result is degraded rather than lost.
class solveWatch {
  public:
    // After each successful step; warns once, at the first solve that stopped short.
    void check(const zantroSim& sim) {
        ++steps;
        if (sim.lastSolveConverged()) return;
        if (++stopped == 1) {
            std::fprintf(
                stderr,
                "Warning: conjugate gradient stopped at its iteration limit in step %llu with relative "
                "residual %g; the time step may be too large for the model.\n",
                steps, static_cast<double>(sim.lastSolveResidual()));
        }
    }
    // At the end of the run, when any solve stopped short.
    void report() const {
        if (stopped > 0) {
            std::fprintf(stderr, "Conjugate gradient stopped at its iteration limit in %llu of %llu steps.\n",
                         stopped, steps);
        }
    }

  private:
    unsigned long long steps = 0;
    unsigned long long stopped = 0;
};

// Up to n steps, stopping at the first failed one.
bool runSteps(zantroSim& sim, int n, solveWatch& watch) {
    for (int i = 0; i < n; ++i) {
        if (!sim.step()) return false;
        watch.check(sim);
    }
    return true;
}

// Appends frame `frame` (the file's frames counted from 1), unless a position is no longer
// finite: the run has diverged, and the frames already written stay good for a continuation.
bool saveFrame(zantroSim& sim, const std::string& outfile, long long frame) {
    if (!sim.positionsFinite()) {
        std::fprintf(stderr,
                     "The simulation diverged: frame %lld at simulation time %g holds a position that is not "
                     "finite and was not written.\n",
                     frame, sim.simulationTime());
        return false;
    }
    return sim.save(outfile, true);
}

// c passes of saveIterations steps, each followed by a frame and a progress line; the file holds
// `frames` frames before the first. Stops at the first failed step or frame: frames with a frozen
// time would only mislead.
bool saveLoop(zantroSim& sim, int passes, int saveIterations, const std::string& outfile, long long frames,
              solveWatch& watch) {
    for (int i = 1; i <= passes; ++i) {
        if (!runSteps(sim, saveIterations, watch) || !saveFrame(sim, outfile, frames + i)) return false;
        std::printf("Saving at simulation time %g, %g percent complete.\n", sim.simulationTime(),
                    i * 100.0 / passes);
    }
    return true;
}

// Cuts the white space that may follow the last frame of an old output file, so that the next
// frame's separator follows that frame directly, as readers expect.
bool trimAfterLastFrame(const std::string& outfile, off_t framesEnd) {
    struct stat file;
    if (framesEnd < 0 || (stat(outfile.c_str(), &file) == 0 && file.st_size <= framesEnd)) return true;
    if (truncate(outfile.c_str(), framesEnd) == 0) return true;
    reportSystemError("Could not remove the white space after the last frame of %s", outfile);
    return false;
}

}  // namespace

int runSimulator(const simulatorOptions& options) {
    const bool continuing = options.continueRun;
    const std::string path = continuing ? options.outfile : options.infile;

    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        reportSystemError("Could not open configuration file '%s' for reading", path);
        return -3;
    }

    // A new run or a random-number profile truncates outfile: refuse when it is the structure
    // file itself, before anything is written.
    const bool writesOutfile = !continuing && !options.profile;
    if (writesOutfile && sameFile(file, options.outfile)) {
        std::fprintf(stderr, "Output file %s is the structure file %s; refusing to overwrite it.\n",
                     options.outfile.c_str(), path.c_str());
        std::fclose(file);
        return -1;
    }

    // A new run reads the structure file once and copies the header from the same bytes.
    std::string structure;
    FILE* source = file;
    if (!continuing) {
        const bool read = readAll(file, structure);
        const int readError = errno;
        std::fclose(file);
        errno = readError;
        file = nullptr;
        if (!read) {
            // Opened but unreadable (a directory, say): the structure cannot be parsed.
            reportSystemError("Could not read configuration file '%s'", path);
            std::fprintf(stderr, "Cannot parse %s\n", path.c_str());
            return -4;
        }
        source = fmemopen(structure.data(), structure.size(), "r");
        if (source == nullptr) {
            reportSystemError("Could not open configuration file '%s' for reading", path);
            return -3;
        }
    }

    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce = 0.0;
    double timeStep = 1.0;
    double collisionSpringConstant = 2.0;
    double springDampingFactor = 0.0;
    int seed = 42;
    std::vector<std::string> meta;
    const bool parsed =
        parse_structure_from_file(source, &masses, &springs, &hinges, &randomForce, &timeStep,
                                  &collisionSpringConstant, &springDampingFactor, &seed, &meta);
    std::fclose(source);
    if (!parsed) {
        std::fprintf(stderr, "Cannot parse %s\n", path.c_str());
        return -4;
    }

    int scheme = options.scheme;
    if (continuing) {
        if (meta.empty()) {
            std::fprintf(stderr, "Did not find collision scheme in metadata during -continue\n");
            return -10;
        }
        if (std::sscanf(meta.front().c_str(), "meta collision_scheme %d", &scheme) != 1) {
            std::fprintf(stderr, "Could not parse collision scheme from metadata during -continue\n");
            return -11;
        }
    }

    for (const std::string& line : meta)
        std::fputs(line.c_str(), stdout);
    std::printf("Using simulation time step of %g per iteration\n", timeStep);
    std::printf("Using collision spring constant of %g\n", collisionSpringConstant);
    std::printf("Using spring damping constant of %g\n", springDampingFactor);
    std::printf("Processing collisions using scheme %d\n", scheme);

    double startTime = 0.0;
    int frameCount = 0;
    off_t framesEnd = -1;
    if (continuing) {
        FILE* old = std::fopen(options.outfile.c_str(), "r");
        if (old == nullptr) {
            reportSystemError("Could not open old output file '%s' for reading", options.outfile);
            return -5;
        }
        const bool read = parse_continue(old, masses, &frameCount, &startTime, &framesEnd);
        std::fclose(old);
        if (!read) {
            std::fprintf(stderr, "Cannot parse %s\n", options.outfile.c_str());
            return -6;
        }
        // Each continuation draws fresh numbers; the sum wraps rather than overflowing.
        seed = static_cast<int>(static_cast<uint32_t>(seed) + static_cast<uint32_t>(frameCount));
    }
    std::printf("Random number seed %d\n\n", seed);

    if (options.relax) timeStep = options.TIMESTEP_ns * 1e-9;

    std::unique_ptr<zantroSim> sim = std::make_unique<zantroSim>(
        masses, springs, hinges, static_cast<float>(randomForce), static_cast<float>(springDampingFactor),
        static_cast<float>(collisionSpringConstant), static_cast<float>(startTime),
        static_cast<float>(timeStep), scheme, options.useGPU, seed, options.directory, jacobianEntriesCap,
        options.deviceIndex);
    if (!sim->ok()) {
        std::fprintf(stderr, "Could not construct simulator.\n");
        return -1;
    }

    if (options.profile) {
        sim->profile(options.pSteps);
        return 0;
    }
    if (options.profileRandom) {
        return sim->profileRandom(options.pSteps, options.integerRandom, options.outfile) ? 0 : 1;
    }
    solveWatch watch;
    bool ran;
    if (continuing) {
        std::printf("Continuing from simulation time %g, 0 percent complete.\n", sim->simulationTime());
        ran = (options.totalSaves < 1 || trimAfterLastFrame(options.outfile, framesEnd)) &&
              saveLoop(*sim, options.totalSaves, options.saveIterations, options.outfile, frameCount, watch);
    } else {
        if (!writeHeader(options.outfile, scheme, structure, masses)) return -1;
        if (options.relax) {
            // A relaxation keeps its one frame whatever it holds.
            ran = runSteps(*sim, options.COUNT, watch) && sim->save(options.outfile, true);
        } else {
            ran = saveFrame(*sim, options.outfile, 1);
        }
        if (ran) {
            std::printf("Saving initial state at simulation time %g, 0 percent complete.\n",
                        sim->simulationTime());
            ran = options.relax ||
                  saveLoop(*sim, options.totalSaves, options.saveIterations, options.outfile, 1, watch);
        }
    }
    watch.report();
    return ran ? 0 : 1;
}

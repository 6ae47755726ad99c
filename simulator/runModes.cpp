// Zantrel's run modes and save loop.
#include "runModes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "deviceThreads.h"
#include "model.h"
#include "outputFile.h"
#include "solverImplicitEuler.h"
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
    if (file == nullptr || fstat(fileno(file), &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The output file of a run, open from the start of the run to its end, so that frames go into
// the file the run started, wherever it is renamed. A regular file is locked against other runs
// (flock: the lock goes with the process, so a killed run leaves none); a device or pipe is not.
class runOutput {
  public:
    // openFailure: the message, with the path for %s, when the file cannot be opened for writing,
    // and openFailureStatus the run's exit status then.
    runOutput(std::string path, const char* openFailure, int openFailureStatus)
        : path(std::move(path)), openFailure(openFailure), openFailureStatus(openFailureStatus) {}
    ~runOutput() {
        if (file != nullptr)
            std::fclose(file);
        else if (fd >= 0)
            ::close(fd);
    }
    runOutput(const runOutput&) = delete;
    runOutput& operator=(const runOutput&) = delete;

    // A continued run's file, opened once for reading and, where it can be, appending: the run
    // reads its structure and last frame through the descriptor it then locks and appends to, so
    // a rename in between cannot mix two files. False, with errno saying why, when it cannot even
    // be read.
    bool openToContinue() {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd >= 0) return true;
        writeError = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }
    // A stream reading the file openToContinue opened from its start; null with errno set.
    FILE* reader() const {
        const int copy = dup(fd);
        FILE* stream = copy >= 0 ? fdopen(copy, "r") : nullptr;
        if (stream == nullptr) {
            if (copy >= 0) ::close(copy);
            return nullptr;
        }
        // The copy shares the descriptor's offset, which an earlier reader moved.
        if (fseeko(stream, 0, SEEK_SET) == 0) return stream;
        std::fclose(stream);
        return nullptr;
    }

    // Takes the file for writing without changing it: a continued run's (after openToContinue),
    // for appending, or an existing one. A missing file is no failure when not continuing: it
    // stays closed until create(), so that a run that fails before its first frame leaves nothing
    // behind. Returns 0, or after a message the exit status: -1 when another run holds the file,
    // openFailureStatus when it cannot be written.
    int claim(bool continuing) {
        if (continuing && writeError != 0) {
            cannotOpen(writeError);
            return openFailureStatus;
        }
        if (continuing ? lockAndStream("a") : open(O_WRONLY, true)) return 0;
        return lockedByAnother ? -1 : openFailureStatus;
    }
    // Opens the file, created when missing, unless claim already did.
    bool create() { return file != nullptr || open(O_WRONLY | O_CREAT, false); }
    FILE* stream() const { return file; }
    const std::string& name() const { return path; }

    // Cuts the file at `end` bytes (a regular file only; a new run cuts at 0). False after a message.
    bool cutAt(off_t end, const char* failure) {
        if (!regular || (std::fflush(file) == 0 && ftruncate(fileno(file), end) == 0)) return true;
        reportSystemError(failure, path);
        return false;
    }

    // Closes the file; false after the save's message when the close reports a write that failed
    // (a network file system may report it only then).
    bool close() {
        if (file == nullptr) return true;
        FILE* opened = file;
        file = nullptr;
        fd = -1;
        return close_text_file(opened, path);
    }

  private:
    bool open(int flags, bool missingAllowed) {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) return errno == ENOENT && missingAllowed ? true : cannotOpen(errno);
        return lockAndStream("w");
    }

    // Locks the open descriptor, unless it is not a regular file, and opens the stream on it.
    bool lockAndStream(const char* mode) {
        struct stat status;
        regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(fd);
                fd = -1;
                lockedByAnother = true;
                std::fprintf(stderr, "Output file %s is in use by another run; refusing to write it.\n",
                             path.c_str());
                return false;
            }
            // No lock support here (ENOLCK, EINVAL): the run goes on, unguarded.
            std::fprintf(stderr,
                         "Warning: output file %s cannot be locked (%s); it is not protected against a "
                         "second run.\n",
                         path.c_str(), std::strerror(errno));
        }
        file = fdopen(fd, mode);
        if (file != nullptr) return true;
        const int error = errno;
        ::close(fd);
        fd = -1;
        return cannotOpen(error);
    }

    bool cannotOpen(int error) const {
        std::fprintf(stderr, openFailure, path.c_str());
        std::fprintf(stderr, "%s\n", std::strerror(error));
        return false;
    }

    std::string path;
    const char* openFailure;
    int openFailureStatus;
    int fd = -1;
    FILE* file = nullptr;  // owns fd once open
    int writeError = 0;    // why a continued run's file could only be opened for reading
    bool regular = false;
    bool lockedByAnother = false;
};

// The model a run reads, from the structure file or, with -continue, from the old output.
struct runModel {
    std::string structure;  // a new run's structure file, whose bytes its header copies
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;
    double randomForce = 0.0;
    double timeStep = 1.0;  // s
    double collisionSpringConstant = 2.0;
    double springDampingFactor = 0.0;
    int seed = 42;
    std::vector<std::string> meta;
    int scheme = 1;
    double startTime = 0.0;  // s; a continued run's last saved time
    int frameCount = 0;      // a continued run's old frames
    off_t framesEnd = -1;    // where a continued run's last frame ends
};

// Reads the structure from the open configuration file, which it closes. A new run reads the
// file once and parses the bytes its header will copy. Returns 0 or the exit status.
int readStructure(FILE* file, const std::string& path, bool continuing, runModel& model) {
    FILE* source = file;
    if (!continuing) {
        const bool read = readAll(file, model.structure);
        const int readError = errno;
        std::fclose(file);
        errno = readError;
        if (!read) {
            // Opened but unreadable (a directory, say): the structure cannot be parsed.
            reportSystemError("Could not read configuration file '%s'", path);
            std::fprintf(stderr, "Cannot parse %s\n", path.c_str());
            return -4;
        }
        source = fmemopen(model.structure.data(), model.structure.size(), "r");
        if (source == nullptr) {
            reportSystemError("Could not open configuration file '%s' for reading", path);
            return -3;
        }
    }
    const bool parsed = parse_structure_from_file(
        source, &model.masses, &model.springs, &model.hinges, &model.randomForce, &model.timeStep,
        &model.collisionSpringConstant, &model.springDampingFactor, &model.seed, &model.meta);
    std::fclose(source);
    if (!parsed) {
        std::fprintf(stderr, "Cannot parse %s\n", path.c_str());
        return -4;
    }
    return 0;
}

// A continued run takes its collision scheme from the old file's first metadata line.
int readContinuedScheme(runModel& model) {
    if (model.meta.empty()) {
        std::fprintf(stderr, "Did not find collision scheme in metadata during -continue\n");
        return -10;
    }
    if (std::sscanf(model.meta.front().c_str(), "meta collision_scheme %d", &model.scheme) != 1) {
        std::fprintf(stderr, "Could not parse collision scheme from metadata during -continue\n");
        return -11;
    }
    return 0;
}

void printParameters(const runModel& model) {
    for (const std::string& line : model.meta)
        std::fputs(line.c_str(), stdout);
    std::printf("Using simulation time step of %g per iteration\n", model.timeStep);
    std::printf("Using collision spring constant of %g\n", model.collisionSpringConstant);
    std::printf("Using spring damping constant of %g\n", model.springDampingFactor);
    std::printf("Processing collisions using scheme %d\n", model.scheme);
}

// A continued run starts from the old file's last frame, with a seed raised by its frame count.
int readLastFrame(const runOutput& output, runModel& model) {
    const std::string& outfile = output.name();
    FILE* old = output.reader();
    if (old == nullptr) {
        reportSystemError("Could not open old output file '%s' for reading", outfile);
        return -5;
    }
    const bool read =
        parse_continue(old, model.masses, &model.frameCount, &model.startTime, &model.framesEnd);
    std::fclose(old);
    if (!read) {
        std::fprintf(stderr, "Cannot parse %s\n", outfile.c_str());
        return -6;
    }
    // Each continuation draws fresh numbers; the sum wraps rather than overflowing.
    model.seed =
        static_cast<int>(static_cast<uint32_t>(model.seed) + static_cast<uint32_t>(model.frameCount));
    return 0;
}

// Opens the configuration file, reads the model, claims the output the mode writes and prints
// the parameters and seed. A continued run reads its structure and last frame through the output
// it claims, and claims it before it reads the last frame: another run's file is refused at once,
// and an output that cannot be appended to is found before any simulation. Returns 0 or the exit
// status.
int readModel(const simulatorOptions& options, runOutput& output, runModel& model) {
    const bool continuing = options.continueRun;
    const std::string path = continuing ? options.outfile : options.infile;
    FILE* file = continuing ? (output.openToContinue() ? output.reader() : nullptr)
                            : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        reportSystemError("Could not open configuration file '%s' for reading", path);
        return -3;
    }
    // A new run or a random-number profile empties its output: refuse when it is the structure
    // file itself, before the output is opened.
    if (!continuing && !options.profile && sameFile(file, options.outfile)) {
        std::fprintf(stderr, "Output file %s is the structure file %s; refusing to overwrite it.\n",
                     options.outfile.c_str(), path.c_str());
        std::fclose(file);
        return -1;
    }
    model.scheme = options.scheme;
    int status = readStructure(file, path, continuing, model);
    if (status == 0 && continuing) status = readContinuedScheme(model);
    if (status == 0 && !options.profile) status = output.claim(continuing);
    if (status != 0) return status;

    printParameters(model);
    if (continuing && (status = readLastFrame(output, model)) != 0) return status;
    std::printf("Random number seed %d\n\n", model.seed);
    return 0;
}

std::unique_ptr<zantroSim> buildSimulator(const simulatorOptions& options, const runModel& model) {
    // PoCL fixes its worker count when the simulator first opens the platform.
    if (!options.useGPU) chooseAndAnnounceDeviceThreads(model.masses);
    const double timeStep = options.relax ? options.TIMESTEP_ns * 1e-9 : model.timeStep;
    auto sim = std::make_unique<zantroSim>(
        model.masses, model.springs, model.hinges, static_cast<float>(model.randomForce),
        static_cast<float>(model.springDampingFactor), static_cast<float>(model.collisionSpringConstant),
        static_cast<float>(model.startTime), static_cast<float>(timeStep), model.scheme, options.useGPU,
        model.seed, options.directory, jacobianEntriesCap, options.deviceIndex);
    if (!sim->ok()) {
        std::fprintf(stderr, "Could not construct simulator.\n");
        return nullptr;
    }
    return sim;
}

// Watches the conjugate-gradient verdict of every step. A solve that stopped at its iteration
// limit goes on with its last iterate, so the result is degraded rather than lost: counted, with
// one warning. A system that is not finite ends the run, as a divergence does.
class solveWatch {
  public:
    // After each successful step; false when the step's system was not finite.
    bool check(const zantroSim& sim) {
        ++steps;
        switch (sim.lastSolveVerdict()) {
            case solveVerdict::converged: return true;
            case solveVerdict::iterationLimit:
                if (++stopped == 1) {
                    std::fprintf(
                        stderr,
                        "Warning: conjugate gradient stopped at its iteration limit in step %llu with "
                        "relative residual %g; the time step may be too large for the model.\n",
                        steps, static_cast<double>(sim.lastSolveResidual()));
                }
                return true;
            case solveVerdict::notFinite: break;
        }
        std::fprintf(stderr,
                     "The simulation diverged: the linear system of step %llu is not finite (overflow, or a "
                     "zero or non-finite mass or constant).\n",
                     steps);
        return false;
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
        if (!sim.step() || !watch.check(sim)) return false;
    }
    return true;
}

// Whether frame `frame` (the file's frames counted from 1) can be written: not when a position is
// no longer finite, for the run has diverged, nor when its time is not (the step count times the
// time step overflows single precision); the frames already written stay good for a continuation.
bool frameFinite(zantroSim& sim, long long frame) {
    if (!std::isfinite(sim.simulationTime())) {
        std::fprintf(stderr,
                     "The simulation time of frame %lld is beyond the single-precision range; the frame was "
                     "not written.\n",
                     frame);
        return false;
    }
    if (sim.positionsFinite()) return true;
    std::fprintf(stderr,
                 "The simulation diverged: frame %lld at simulation time %g holds a position that is not "
                 "finite and was not written.\n",
                 frame, sim.simulationTime());
    return false;
}

// c passes of saveIterations steps, each followed by a frame and a progress line; the file holds
// `frames` frames before the first. Stops at the first failed step or frame: frames with a frozen
// time would only mislead.
bool saveLoop(zantroSim& sim, int passes, int saveIterations, const runOutput& output, long long frames,
              solveWatch& watch) {
    for (int i = 1; i <= passes; ++i) {
        if (!runSteps(sim, saveIterations, watch) || !frameFinite(sim, frames + i) ||
            !sim.save(output.stream(), output.name()))
            return false;
        std::printf("Saving at simulation time %g, %g percent complete.\n", sim.simulationTime(),
                    i * 100.0 / passes);
    }
    return true;
}

// The header of a new output file: collision scheme, the structure file's bytes unchanged, the
// mass colours in list order. False, after a message, when it cannot be written completely.
bool writeHeader(const runOutput& output, int scheme, const std::string& structure, const mass_node* masses) {
    FILE* file = output.stream();
    bool written = std::fprintf(file, "meta collision_scheme %d\n", scheme) > 0;
    written = written && std::fwrite(structure.data(), 1, structure.size(), file) == structure.size();
    written = written && std::fputs("\nMassColors\n", file) >= 0;
    for (const mass_node* m = masses; written && m != nullptr; m = m->next) {
        written = std::fprintf(file, "%d\n", m->color) > 0;
    }
    written = (std::fflush(file) == 0) && written;
    if (!written) reportSystemError("Could not write the header of %s", output.name());
    return written;
}

// A new run or a relaxation: the first frame (after the relax steps) must be finite before the
// output is emptied, so a run that fails before it leaves an old file as it was. Returns 0 or the
// exit status.
int runNew(const simulatorOptions& options, const runModel& model, zantroSim& sim, runOutput& output,
           solveWatch& watch) {
    if (options.relax) {
        if (!runSteps(sim, options.COUNT, watch) || !frameFinite(sim, 1)) return 1;
    } else if (!sim.positionsFinite()) {
        // Finite in the file, but beyond the device's single precision.
        std::fprintf(stderr,
                     "The initial state holds a position beyond the single-precision range; nothing "
                     "was written.\n");
        return 1;
    }
    if (!output.create()) return -1;
    if (!output.cutAt(0, "Could not empty %s") ||
        !writeHeader(output, model.scheme, model.structure, model.masses))
        return -1;
    if (!sim.save(output.stream(), output.name())) return 1;
    std::printf("Saving initial state at simulation time %g, 0 percent complete.\n", sim.simulationTime());
    if (options.relax) return 0;
    return saveLoop(sim, options.totalSaves, options.saveIterations, output, 1, watch) ? 0 : 1;
}

// A continued run appends its frames right after the old last frame.
int runContinued(const simulatorOptions& options, const runModel& model, zantroSim& sim, runOutput& output,
                 solveWatch& watch) {
    std::printf("Continuing from simulation time %g, 0 percent complete.\n", sim.simulationTime());
    if (options.totalSaves < 1) return 0;
    // White space after the last frame goes, so the next frame's separator follows it directly.
    if (model.framesEnd >= 0 &&
        !output.cutAt(model.framesEnd, "Could not remove the white space after the last frame of %s"))
        return 1;
    return saveLoop(sim, options.totalSaves, options.saveIterations, output, model.frameCount, watch) ? 0 : 1;
}

// The mode the options select, on a built simulator.
int runMode(const simulatorOptions& options, const runModel& model, zantroSim& sim, runOutput& output) {
    if (options.profile) {
        sim.profile(options.pSteps);
        return 0;
    }
    if (options.profileRandom) {
        // Emptied only now, after the device and its kernels are known to work; no passes, no change.
        if (options.pSteps > 0 && (!output.create() || !output.cutAt(0, "Could not empty %s"))) return 1;
        return sim.profileRandom(options.pSteps, options.integerRandom, output.stream(), output.name()) ? 0 : 1;
    }
    solveWatch watch;
    const int status = options.continueRun ? runContinued(options, model, sim, output, watch)
                                           : runNew(options, model, sim, output, watch);
    watch.report();
    return status;
}

}  // namespace

int runSimulator(const simulatorOptions& options) {
    // A new run's header, or else a frame or profile pass, is the first thing it would write there.
    const bool newRun = !options.continueRun && !options.profileRandom;
    runOutput output(options.outfile, newRun ? "Could not open %s\n" : "ERROR: Unable to open %s.\n",
                     newRun ? -1 : 1);
    runModel model;
    if (const int status = readModel(options, output, model); status != 0) return status;
    const std::unique_ptr<zantroSim> sim = buildSimulator(options, model);
    if (!sim) return -1;
    const int status = runMode(options, model, *sim, output);
    // A write error reported only at the close still loses frames.
    if (!output.close()) return status != 0 ? status : 1;
    return status;
}

// The simulator object: device set-up, construction of the solver and forces, stepping, saving
// and the two profiles.
#include "zantroSim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "forceCollisionsBruteSphere.h"
#include "forceCollisionsUniformSphere.h"
#include "forceCollisionsUniformSphere2.h"
#include "forceHingesCL.h"
#include "forceMassDamping.h"
#include "forceRandomGPU.h"
#include "forceSpringsCL.h"
#include "genericForce.h"
#include "outputFile.h"
#include "solverImplicitEuler.h"
#include "sumForces.h"

namespace {

// A lower bound of the device memory a run of n masses takes (bytes): the large buffers every run
// creates, with the Jacobian width the collision scheme fixes; and the largest of them.
struct deviceMemoryNeed {
    // Compared with the device's global memory size.
    uint64_t total;
    // Compared with the device's limit for a single allocation, which can be far below its global
    // memory.
    uint64_t largestBuffer;
};

// Adds up bytes per mass and scales by n. With n = 1000, scheme 2 and a cap of 4, W is 4:
// Jacobians 960, zero buffers 88, forces 132 and solver 244 give 1424 bytes per mass, so 1,424,000
// in total and 144,000 for the largest buffer. Schemes -1 and 1 have W = 1 and need 532 bytes per
// mass. A new large per-mass buffer belongs in these sums, or the check admits models that cannot
// fit.
deviceMemoryNeed deviceMemoryNeeded(uint64_t n, int collisionScheme, uint64_t maxJacobianEntries) {
    // Schemes 0 and 2 keep their collision Jacobian at the cap, and the sum and the system are as
    // wide as their widest component; otherwise at least the damping's diagonal (scheme 1 is explicit).
    const bool collisions = collisionScheme == 0 || collisionScheme == 2;
    // A row cannot name more distinct masses than there are, so a model of 2 masses under a cap of
    // 4 counts 2 entries.
    const uint64_t cap = std::min(maxJacobianEntries, n);
    // The floor of 1 keeps the damping's diagonal in the estimate even when the cap is 0.
    const uint64_t W = collisions ? std::max<uint64_t>(cap, 1) : 1;
    // A Jacobian table of width w: six float4 blocks and a partner index per entry, and a count.
    const auto jacobian = [](uint64_t w) {
        // Width 1 takes 104 + 8 = 112 bytes per mass, width 4 takes 416 + 8 = 424.
        return w * (6 * sizeof(cl_float4) + sizeof(cl_ulong)) + sizeof(cl_ulong);
    };
    // Nine floats, a 3 by 3 block, per entry: 144 bytes per mass at W = 4. This is the largest
    // single buffer counted, as a float4 table of the same width takes 64.
    const uint64_t systemEntries = 9 * W * sizeof(float);
    const uint64_t jacobians =
        jacobian(1) + jacobian(W) + (collisions ? jacobian(W) : 0);  // damping, sum, collisions
    const uint64_t sumZeros = W * sizeof(cl_float4) + sizeof(cl_ulong) + sizeof(cl_float4);
    const uint64_t forces =
        6 * sizeof(cl_float4) + 2 * sizeof(cl_uint4) + sizeof(float);  // with random state, drag
    const uint64_t solver = 2 * sizeof(cl_float4) + 2 * sizeof(float) + systemEntries + 5 * 3 * sizeof(float);
    const uint64_t perMass = jacobians + sumZeros + forces + solver;
    return {perMass * n, systemEntries * n};
}

}  // namespace

// Builds in dependency order: host arrays, device, memory check, solver, component forces, their
// sum, and last the link from the solver to the sum. A failure returns early and leaves the later
// pointers null; what was already built is released by the destructor, because the constructor
// itself still completes.
zantroSim::zantroSim(mass_node* masses, spring_node* springs, hinge_node* hinges, float randomForce,
                     float springDampingFactor, float collisionSpringConstant, float startTime_,
                     float timeStep_, int collisionScheme, bool useGPU, int seed, std::string openCLDirectory,
                     uint64_t maxJacobianEntries, uint32_t deviceIndex)
    : startTime(startTime_), timeStep(timeStep_) {
    // The host tables of a large model (the Jacobian tables among them) may not fit in memory:
    // that is a construction failure like any other, not an exception for the caller.
    try {
        // Number the masses from the head and pack what the device needs, in index order.
        std::vector<cl_float4> positions;
        std::vector<float> mass, radius, damping;
        uint64_t n = 0;
        // An empty list gives n = 0. The index written into the node is also the position in the
        // packed arrays, so the four push_back calls must stay in step with the numbering.
        for (mass_node* m = masses; m != nullptr; m = m->next) {
            m->index = n++;
            cl_float4 p;
            // The model holds doubles and the device works in single precision, so digits beyond a
            // float's are lost here.
            p.s[0] = static_cast<float>(m->x);
            p.s[1] = static_cast<float>(m->y);
            p.s[2] = static_cast<float>(m->z);
            p.s[3] = 0.0f;
            positions.push_back(p);
            mass.push_back(static_cast<float>(m->mass));
            radius.push_back(static_cast<float>(m->radius));
            damping.push_back(static_cast<float>(m->damping));
        }

        if (!clServices::openDevice(useGPU, deviceIndex, device)) {
            std::fprintf(stderr, "zantroSim::zantroSim(): Could not open requested device\n");
            error = true;
            return;
        }
        // Checked before the first device buffer is created, so a model that is too large is
        // refused with its sizes named rather than by a failed allocation midway.
        if (!deviceMemoryFits(n, collisionScheme, maxJacobianEntries)) {
            error = true;
            return;
        }
        const cl_context context = device.context;
        const cl_command_queue queue = device.queue;

        // The solver comes before the forces because it holds the position and velocity buffers
        // they are built on.
        solver = std::make_unique<solverImplicitEuler>(openCLDirectory, context, queue, timeStep,
                                                       positions.data(), n, device.id, mass.data());
        if (solver->error) {
            error = true;
            return;
        }
        cl_mem clPosition = solver->getPositionBuffer();
        cl_mem clVelocity = solver->getVelocityBuffer();

        dampingForce =
            std::make_unique<forceMassDamping>(openCLDirectory, context, queue, n, maxJacobianEntries,
                                               device.id, clVelocity, mass.data(), damping.data());
        brownianForce = std::make_unique<forceRandomGPU>(openCLDirectory, context, queue, n,
                                                         maxJacobianEntries, device.id, randomForce, seed);
        springForce =
            std::make_unique<forceSpringsCL>(openCLDirectory, context, queue, n, maxJacobianEntries,
                                             device.id, clPosition, clVelocity, springs, springDampingFactor);
        hingeForce = std::make_unique<forceHingesCL>(openCLDirectory, context, queue, n, maxJacobianEntries,
                                                     device.id, clPosition, hinges);

        // An unknown scheme is noticed here, after the memory check, which counts it like a scheme
        // without a collision Jacobian.
        switch (collisionScheme) {
            case -1:
                // A plain genericForce stands in for the missing collisions, so that the sum, the
                // reports and the profile can use collisionForce without a null check.
                collisionForce = std::make_unique<genericForce>(openCLDirectory, context, queue, n,
                                                                maxJacobianEntries, false);
                break;
            case 0:
                collisionForce = std::make_unique<forceCollisionsBruteSphere>(
                    openCLDirectory, context, queue, n, maxJacobianEntries, device.id, clPosition,
                    radius.data(), collisionSpringConstant);
                break;
            case 1:
                collisionForce = std::make_unique<forceCollisionsUniformSphere>(
                    openCLDirectory, context, queue, n, maxJacobianEntries, device.id, clPosition,
                    radius.data(), collisionSpringConstant,
                    forceCollisionsUniformSphere::defaultBoundingFactor,
                    forceCollisionsUniformSphere::defaultCellFactor,
                    forceCollisionsUniformSphere::defaultGridScale);
                break;
            case 2:
                collisionForce = std::make_unique<forceCollisionsUniformSphere2>(
                    openCLDirectory, context, queue, n, maxJacobianEntries, device.id, clPosition,
                    radius.data(), collisionSpringConstant, forceCollisionsUniformSphere2::defaultCellFactor,
                    forceCollisionsUniformSphere2::hashCellsFor(n));
                break;
            default:
                std::fprintf(stderr, "Collision scheme %d is undefined\n", collisionScheme);
                error = true;
                return;
        }

        // The summation order fixes the last bits of the total force.
        const std::vector<genericForce*> components = {dampingForce.get(), springForce.get(),
                                                       collisionForce.get(), hingeForce.get(),
                                                       brownianForce.get()};
        // The sum takes the components' buffers in its constructor, so the five pointers above
        // must be set by now. It keeps plain pointers; ownership stays with this object.
        totalForce = std::make_unique<sumForces>(openCLDirectory, context, queue, n, maxJacobianEntries,
                                                 device.id, components);
        // Last step of a successful construction: from here on integrate has a total force to
        // evaluate.
        solver->attachForces(totalForce.get());
    } catch (const std::bad_alloc&) {
        // Catching the exception inside the body lets the constructor finish, so the caller sees
        // the error flag and the destructor still runs.
        std::fprintf(stderr, "zantroSim::zantroSim(): Out of memory\n");
        error = true;
    }
}

// This body runs before the members are destroyed, so work still in the queue ends before the
// buffers and kernels it uses are released. The queue is null when no device was opened.
zantroSim::~zantroSim() {
    if (device.queue) {
        clFlush(device.queue);
        clFinish(device.queue);
    }
}

bool zantroSim::reportCLError(cl_int status, const std::string& description) {
    if (status == CL_SUCCESS) return false;
    std::fprintf(stderr, "ERROR: %s (%d)\n", description.c_str(), status);
    return true;
}

// Waits for the device after integrating, so a failure in the queue is noticed in the step it
// belongs to. Once the error flag is set, later calls return false without touching the solver.
bool zantroSim::step() {
    if (error) return false;
    solver->integrate();
    // The || skips clFinish when clFlush has failed, so one failure gives one message.
    if (reportCLError(clFlush(device.queue), "clFlush (after integration)") ||
        reportCLError(clFinish(device.queue), "clFinish (after integration)")) {
        error = true;
        return false;
    }
    // Counted after the queue has drained, so simulationTime matches positions that are really
    // finished; a failed step leaves the time where it was.
    ++stepCount;
    return true;
}

bool zantroSim::run(int n) {
    for (int i = 0; i < n; ++i) {
        if (!step()) return false;
    }
    return true;
}

double zantroSim::simulationTime() const {
    // Worked out from the step count instead of adding timeStep at each step, so rounding errors
    // do not pile up over a long run. 200 steps of 0.5 from a start of 10 give 110.
    const float elapsed = static_cast<float>(stepCount) * timeStep;
    return static_cast<double>(elapsed) + startTime;
}

unsigned long zantroSim::lastSolverIterations() const {
    // The solver is null when construction failed before reaching it; the three solve queries then
    // return their values for no step yet.
    return solver != nullptr ? solver->lastIterations() : 0;
}

solveVerdict zantroSim::lastSolveVerdict() const {
    return solver != nullptr ? solver->lastSolveVerdict() : solveVerdict::converged;
}

float zantroSim::lastSolveResidual() const {
    return solver != nullptr ? solver->lastResidual() : 0.0f;
}

bool zantroSim::writeFrame(FILE* file, bool separated) {
    // The empty line stands between frames, not after them. If writing it fails, the && skips the
    // positions, which then need not be turned into text.
    return (!separated || write_text(file, "\n")) &&
           write_text(file, solver->positionsToString(simulationTime()));
}

bool zantroSim::save(std::string fileName, bool append) {
    // The append flag doubles as the separator flag: a truncated file starts directly with its
    // time line, an extended one gets an empty line first.
    return write_text_file(fileName, append, [&](FILE* file) { return writeFrame(file, append); });
}

bool zantroSim::save(FILE* file, const std::string& fileName) {
    // The file is taken to hold earlier content, so the separator is written every time.
    return write_text_to(file, fileName, [&](FILE* opened) { return writeFrame(opened, true); });
}

bool zantroSim::positionsFinite() {
    std::vector<cl_float4> positions;
    solver->getPositions(positions);
    for (const cl_float4& p : positions) {
        // The fourth component is padding and is not tested. isfinite rejects infinities as well
        // as NaN, unlike a test for NaN alone.
        if (!std::isfinite(p.s[0]) || !std::isfinite(p.s[1]) || !std::isfinite(p.s[2])) return false;
    }
    return true;
}

bool zantroSim::getState(std::vector<cl_float4>& positions, std::vector<cl_float4>& velocities) {
    // In error both vectors are left as the caller had them.
    if (error) return false;
    solver->getPositions(positions);
    solver->getVelocities(velocities);
    return true;
}

// The pointers are borrowed from this object. The order differs from the summation order in the
// constructor, and the total force is not in the list; a new component has to be added in both
// places.
std::vector<std::pair<genericForce*, const char*>> zantroSim::reportedForces() const {
    return {{dampingForce.get(), "damping NAN"},
            {springForce.get(), "springs NAN"},
            {hingeForce.get(), "hinges NAN"},
            {brownianForce.get(), "brownian NAN"},
            {collisionForce.get(), "collision NAN"}};
}

bool zantroSim::printState() {
    if (error) return false;
    // The forces come first, then the velocities, then the positions with their time.
    for (const auto& reported : reportedForces())
        std::printf("%s\n", reported.first->toString().c_str());
    std::printf("%s\n", solver->velocitiesToString().c_str());
    std::printf("%s\n", solver->positionsToString(simulationTime()).c_str());
    return true;
}

bool zantroSim::hasNaN() {
    // Stops at the first force holding a NaN, so one message appears even when the value has
    // spread to others. The solver is asked last, so a bad component is named before the state it
    // feeds.
    for (const auto& [force, message] : reportedForces()) {
        if (force->hasNaN()) {
            std::fprintf(stderr, "%s\n", message);
            return true;
        }
    }
    if (solver->hasNaN()) {
        std::fprintf(stderr, "solver NAN\n");
        return true;
    }
    return false;
}

// Collects maxima over the steps and prints them at the end. A NaN ends the profile early with
// false and without the summary.
bool zantroSim::profile(int n) {
    float maxDamping = 0.0f, maxSpring = 0.0f, maxHinge = 0.0f, maxBrownian = 0.0f;
    float maxCollision = 0.0f, maxTotal = 0.0f, maxVelocity = 0.0f;
    int collisionSteps = 0;
    const auto raise = [](float& maximum, float value) {
        // A NaN compares false, so it cannot replace a maximum; the NaN check in the loop is what
        // reports it.
        if (value > maximum) maximum = value;
    };
    for (int i = 1; i <= n; ++i) {
        step();
        // Short profiles also print the full state after every step: 9 steps do, 10 do not.
        if (n < 10) {
            std::printf("Step %d...\n", i);
            printState();
            std::printf("\n");
        }
        if (hasNaN()) {
            std::printf("NAN detected!\n");
            return false;
        }
        raise(maxDamping, dampingForce->maxForce());
        raise(maxSpring, springForce->maxForce());
        raise(maxHinge, hingeForce->maxForce());
        raise(maxBrownian, brownianForce->maxForce());
        // Kept in a variable because it serves twice, for the maximum and for the count of steps
        // with a collision force above zero.
        const float collision = collisionForce->maxForce();
        raise(maxCollision, collision);
        raise(maxTotal, totalForce->maxForce());
        raise(maxVelocity, solver->maxSpeed());
        if (collision > 0.0f) ++collisionSteps;
    }
    // With no steps there is no fraction to report: print 0 rather than 0/0.
    const double percent = n > 0 ? collisionSteps * 100.0 / n : 0.0;
    // The largest speed held for one whole time step: a speed of 4 with a step of 0.5 gives 2.
    const float maxDisplacement = maxVelocity * timeStep;
    std::printf("Performed %d time steps of %g units each\n\n", n, timeStep);
    std::printf("Maximum forces reached in %d time steps:\n", n);
    std::printf("Damping: %g\n", maxDamping);
    std::printf("Spring: %g\n", maxSpring);
    std::printf("Hinge: %g\n", maxHinge);
    std::printf("Collision: %g\n", maxCollision);
    std::printf("Brownian: %g\n", maxBrownian);
    std::printf("Total: %g\n\n", maxTotal);
    std::printf("Maximum velocity reached: %g\n", maxVelocity);
    std::printf("This corresponds to a maximum displacement of %g\n\n", maxDisplacement);
    std::printf("Time steps with collisions: %d (%g percent of time steps)\n", collisionSteps, percent);
    return true;
}

bool zantroSim::profileRandom(int n, bool integers, std::string fileName) {
    return profileRandomPasses(n, integers, fileName, [&](int pass, const std::function<bool(FILE*)>& write) {
        // The pass number becomes the append flag: pass 0 truncates the file, later passes extend
        // it. With n of 0 or less nothing is written and an existing file keeps its content.
        return write_text_file(fileName, pass != 0, write);
    });
}

bool zantroSim::profileRandom(int n, bool integers, FILE* file, const std::string& fileName) {
    // The pass number is ignored, because the open stream already stands where the next pass
    // belongs.
    return profileRandomPasses(n, integers, fileName, [&](int, const std::function<bool(FILE*)>& write) {
        return write_text_to(file, fileName, write);
    });
}

// Draws and writes one pass at a time, leaving the way of writing to writePass so that both
// overloads share the loop. It drives the random force alone: the solver does not integrate and
// the step count stays as it was.
bool zantroSim::profileRandomPasses(
    int n, bool integers, const std::string& fileName,
    const std::function<bool(int, const std::function<bool(FILE*)>&)>& writePass) {
    if (error) return false;
    if (integers) {
        // Done once, before the first integer pass; the force passes do without it.
        brownianForce->setupRandomIntegers();
        std::printf("Saving random integers\n");
    } else {
        std::printf("Saving normally distributed random variables\n");
    }
    for (int i = 0; i < n; ++i) {
        // Reports before passes 0, 1000, 2000 and so on; at pass 2000 of 5000 it prints 40
        // percent.
        if (i % 1000 == 0) {
            std::printf("Simulated %d steps out of %d, %g percent complete.\n", i, n, i * 100.0 / n);
        }
        bool saved;
        if (integers) {
            // The generator must run before the write in each pass, or the same numbers would be
            // written again.
            brownianForce->generateRandomIntegers();
            saved = writePass(i, [this](FILE* file) { return brownianForce->writeRandomIntegers(file); });
        } else {
            brownianForce->calculateForce();
            saved = writePass(i, [this](FILE* file) { return write_text(file, brownianForce->toString()); });
        }
        // A profile with a hole in it is no profile: stop at the first failed write.
        if (!saved) return false;
    }
    std::printf("Finished profiling random numbers, saved to %s\n", fileName.c_str());
    return true;
}

bool zantroSim::deviceMemoryFits(uint64_t n, int collisionScheme, uint64_t maxJacobianEntries) const {
    cl_ulong globalBytes = 0, allocBytes = 0;
    // A device that does not say is not refused on a guess.
    if (clGetDeviceInfo(device.id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof globalBytes, &globalBytes, nullptr) !=
            CL_SUCCESS ||
        clGetDeviceInfo(device.id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof allocBytes, &allocBytes, nullptr) !=
            CL_SUCCESS)
        return true;
    const deviceMemoryNeed need = deviceMemoryNeeded(n, collisionScheme, maxJacobianEntries);
    // An exact fit is accepted. The need is a lower bound, so passing here does not promise that
    // later allocations succeed. At 1424 bytes per mass, a device with 4 GiB passes the total test
    // up to 3,016,128 masses.
    if (need.total <= globalBytes && need.largestBuffer <= allocBytes) return true;
    std::fprintf(
        stderr,
        "zantroSim::zantroSim(): The model of %llu masses needs at least %llu bytes of device memory, "
        "in buffers of up to %llu bytes; the device has %llu bytes, in buffers of up to %llu bytes.\n",
        static_cast<unsigned long long>(n), static_cast<unsigned long long>(need.total),
        static_cast<unsigned long long>(need.largestBuffer), static_cast<unsigned long long>(globalBytes),
        static_cast<unsigned long long>(allocBytes));
    return false;
}

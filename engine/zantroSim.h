// The simulator object: builds the OpenCL device, the implicit Euler solver, the five component
// forces and their sum from the model lists, and steps, saves, profiles and reports the state.
//
// Construction never throws: a failure sets the error flag (check ok()), and an object in error
// is only good for destruction. The object owns its context, queue, solver and forces; the model
// lists stay the caller's and are read only during construction.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clServices.h"
#include "model.h"

// The cap on every force's Jacobian width that the programs pass to zantroSim: a mass keeps at most
// this many Jacobian partners per force.
constexpr uint64_t jacobianEntriesCap = 4;

enum class solveVerdict : int;
class genericForce;
class forceMassDamping;
class forceRandomGPU;
class forceSpringsCL;
class forceHingesCL;
class sumForces;
class solverImplicitEuler;

class zantroSim {
  public:
    // masses, springs, hinges: the model lists (masses are numbered from the head, index 0).
    // randomForce: magnitude of the thermal force (N). springDampingFactor: spring damping as a
    // factor of each spring constant. collisionSpringConstant: collision stiffness (N/m).
    // startTime: simulated time of step 0 (s). timeStep: time step (s).
    // collisionScheme: -1 none, 0 brute force, 1 uniform grid, 2 uniform grid with device sort.
    // useGPU: GPU or accelerator devices of platform 0, else its CPU devices.
    // seed: random seed. openCLDirectory: directory of the kernel files.
    // maxJacobianEntries: cap on the Jacobian width of every force (jacobianEntriesCap in every program).
    // deviceIndex: device number among the devices of the chosen type.
    zantroSim(mass_node* masses, spring_node* springs, hinge_node* hinges, float randomForce,
              float springDampingFactor, float collisionSpringConstant, float startTime, float timeStep,
              int collisionScheme, bool useGPU, int seed, std::string openCLDirectory,
              uint64_t maxJacobianEntries, uint32_t deviceIndex);
    virtual ~zantroSim();

    zantroSim(const zantroSim&) = delete;
    zantroSim& operator=(const zantroSim&) = delete;

    bool ok() const { return !error; }

    // One time step; false when the object is in error or the queue fails after the step.
    bool step();
    // Up to n steps, stopping at the first failing one; true for n <= 0.
    bool run(int n);
    // startTime + float(stepCount) * timeStep, the product in single precision (s).
    double simulationTime() const;
    uint64_t getStepCount() const { return stepCount; }
    // Conjugate-gradient iterations of the last step's solve (0 before the first step).
    unsigned long lastSolverIterations() const;
    // How the last step's solve ended (converged before the first step; one that stopped at the
    // iteration limit applied its last iterate), and its relative recursive residual.
    solveVerdict lastSolveVerdict() const;
    float lastSolveResidual() const;

    // Writes one frame of the output file: truncating, or appending after an empty line.
    // False when the file cannot be opened or a write or the close fails.
    bool save(std::string fileName, bool append);
    // Appends one frame, after its empty line, to an output file the caller keeps open, and
    // flushes it; fileName names it in the message of a failed write.
    bool save(FILE* file, const std::string& fileName);
    // True when every position is finite. Reads the positions back as save does; a save that
    // follows reuses them.
    bool positionsFinite();
    // Current positions and velocities, one four-float vector per mass in index order.
    bool getState(std::vector<cl_float4>& positions, std::vector<cl_float4>& velocities);
    // Every force, the velocities and the positions on standard output.
    bool printState();
    // True when a component force or the solver holds a NaN; names the first on standard error.
    bool hasNaN();
    // n steps with the largest forces, speed and collision statistics on standard output.
    bool profile(int n);
    // n passes of the random force alone, each written to fileName (first pass truncates).
    // integers: the raw generator words instead of the forces. False at the first failed write.
    bool profileRandom(int n, bool integers, std::string fileName);
    // The same into a file the caller keeps open (and has emptied), flushed after each pass.
    bool profileRandom(int n, bool integers, FILE* file, const std::string& fileName);
    // True and "ERROR: <description> (<status>)" on standard error when status is not success.
    bool reportCLError(cl_int status, const std::string& description);

  private:
    // One frame: an empty line when separated, the time line and the positions.
    bool writeFrame(FILE* file, bool separated);
    // The passes of profileRandom; writePass(pass, write) puts one pass's text into the file.
    bool profileRandomPasses(int n, bool integers, const std::string& fileName,
                             const std::function<bool(int, const std::function<bool(FILE*)>&)>& writePass);
    // Whether the device can hold the buffers of n masses; says why not on standard error.
    bool deviceMemoryFits(uint64_t n, int collisionScheme, uint64_t maxJacobianEntries) const;

    // The component forces in the order of the state and NaN reports, with their NaN messages.
    std::vector<std::pair<genericForce*, const char*>> reportedForces() const;

    bool error = false;
    double startTime = 0.0;  // s
    float timeStep = 0.0f;   // s
    uint64_t stepCount = 0;  // 64 bits: long runs must not wrap

    // Destroyed in reverse order: the component forces, their sum, the solver, then the queue and
    // the context.
    clServices::device device;
    std::unique_ptr<solverImplicitEuler> solver;
    std::unique_ptr<sumForces> totalForce;
    std::unique_ptr<forceMassDamping> dampingForce;
    std::unique_ptr<forceRandomGPU> brownianForce;
    std::unique_ptr<forceSpringsCL> springForce;
    std::unique_ptr<forceHingesCL> hingeForce;
    std::unique_ptr<genericForce> collisionForce;
};

#include "solverImplicitEuler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "genericForce.h"

namespace {

// Stopping rule: the relative recursive residual below 1e-8 in the weighted norm, at most 300
// iterations; the last iterate is applied either way. The kernels compare squares.
const cl_uint solverIterations = 300;
const cl_float cgToleranceSquared = 1e-16f;

// Work-group size of the CG kernels (CG_LOCAL in the kernel file); above one work-group's solve,
// one work-group per 1280 masses, at most 64 (few large groups cost least where work-groups run
// as loops). The reductions' order depends on n alone, so results do not depend on the device's
// threads.
const size_t cgLocalSize = 64;
const size_t cgMaxGroups = 64;
const size_t cgMassesPerGroup = 20 * cgLocalSize;
// Up to this many masses one work-group runs the whole solve in a single launch.
const cl_ulong cgOneGroupMasses = 2048;

enum : cl_uint { cgRunning = 0, cgConverged = 1, cgAtLimit = 2, cgNotFinite = 3 };

// Iterations enqueued before each status read after the first, whose size the last solve sets.
const cl_uint cgBatch = 8;

}  // namespace

solverImplicitEuler::solverImplicitEuler(const std::string& openCLDirectory, cl_context context,
                                         cl_command_queue queue, float timeStep, const cl_float4* positions,
                                         cl_ulong n, cl_device_id device, const float* masses)
    : genericSolver(openCLDirectory, context, queue, timeStep, positions, n) {
    std::vector<float> inverseMass(n);
    for (cl_ulong i = 0; i < n; ++i)
        inverseMass[i] = timeStep / masses[i];
    clInverseMass = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, inverseMass.data(),
                                 "clCreateBuffer (clInverseMass)", "clEnqueueWriteBuffer (clInverseMass)");

    // The reference is the mass of smallest magnitude, so every weight m_ref/m_i is at most 1 in
    // magnitude. A zero mass becomes the reference and makes the whole system infinite, which
    // the solve reports as not finite.
    cl_ulong reference = 0;
    for (cl_ulong i = 1; i < n; ++i)
        if (std::fabs(masses[i]) < std::fabs(masses[reference])) reference = i;
    if (n > 0) referenceInverseMass = inverseMass[reference];
    std::vector<float> weights(n);
    for (cl_ulong i = 0; i < n; ++i)
        weights[i] = inverseMass[i] / referenceInverseMass;
    cgWeights = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, weights.data(),
                             "clCreateBuffer (cgWeights)", "clEnqueueWriteBuffer (cgWeights)");

    if (!loadProgram(device, "solverImplicitEuler.cl")) {
        error = true;
        return;
    }
    kernelGenerateSystem = createLaunch(device, "generateSystem", "clCreateKernel (kernelGenerateSystem)", n);
    // Its creation status shows at the work-group query.
    kernelApplyVelocityUpdate.kernel.reset(clCreateKernel(program, "applyVelocityUpdate", nullptr));
    kernelApplyVelocityUpdate.globalSize = roundUpGlobalSize(device, kernelApplyVelocityUpdate.kernel, n);
    kernelCgStart = createKernel("cgStart", "clCreateKernel (kernelCgStart)");
    kernelCgProduct = createKernel("cgProduct", "clCreateKernel (kernelCgProduct)");
    kernelCgUpdate = createKernel("cgUpdate", "clCreateKernel (kernelCgUpdate)");
    kernelCgSolveInOneGroup = createKernel("cgSolveInOneGroup", "clCreateKernel (kernelCgSolveInOneGroup)");
    const size_t groups = std::min<size_t>(cgMaxGroups, (n + cgMassesPerGroup - 1) / cgMassesPerGroup);
    cgGlobalSize = (groups > 0 ? groups : 1) * cgLocalSize;
}

const char* solverImplicitEuler::name() const {
    return "Implicit Euler Solver";
}

bool solverImplicitEuler::systemFitsIndices(cl_ulong W, cl_ulong n) {
    const cl_ulong limit = 4294967295ULL;
    return W == 0 || n <= limit / 9 / W;
}

void solverImplicitEuler::attachForces(genericForce* total) {
    genericSolver::attachForces(total);
    const cl_mem forceBuffer = total->getForceBuffer();
    const jacobianBuffers jacobian = total->getJacobianBuffers();
    const cl_ulong W = total->getJacobianEntries();
    const cl_ulong n = massCount;
    if (!systemFitsIndices(W, n)) {
        std::fprintf(stderr,
                     "ERROR: sparse system of 9 x %llu x %llu entries exceeds the 4294967295 "
                     "entries that 32-bit row starts can index in %s\n",
                     (unsigned long long)W, (unsigned long long)n, name());
        std::exit(1);
    }
    const cl_ulong entries = 9 * W * n;
    const size_t vectorBytes = sizeof(cl_float) * 3 * n;  // three unknowns per mass

    sysElementBuffer =
        createBuffer(CL_MEM_READ_WRITE, sizeof(cl_float) * entries, "clCreateBuffer (sysElementBuffer)");
    vectorRhsBuffer = createBuffer(CL_MEM_READ_WRITE, vectorBytes, "clCreateBuffer (vectorRhsBuffer)");
    vectorSolutionBuffer =
        createBuffer(CL_MEM_READ_WRITE, vectorBytes, "clCreateBuffer (vectorSolutionBuffer)");

    setKernelArgs(kernelGenerateSystem.kernel, "clSetKernelArg (kernelGenerateSystem)", timeStep,
                  clInverseMass, referenceInverseMass, clVelocity, forceBuffer, jacobian.j_PosX,
                  jacobian.j_PosY, jacobian.j_PosZ, jacobian.j_VelX, jacobian.j_VelY, jacobian.j_VelZ,
                  jacobian.interactionParticleIndex, sysElementBuffer, vectorRhsBuffer, W, n);
    setKernelArgs(kernelApplyVelocityUpdate.kernel, "clSetKernelArg(kernelApplyVelocityUpdate)", timeStep,
                  vectorSolutionBuffer, clPosition, clVelocity, n);

    cgResidual = createBuffer(CL_MEM_READ_WRITE, vectorBytes, "clCreateBuffer (cgResidual)");
    for (clServices::buffer& direction : cgDirections)
        direction = createBuffer(CL_MEM_READ_WRITE, vectorBytes, "clCreateBuffer (cgDirections)");
    cgProduct = createBuffer(CL_MEM_READ_WRITE, vectorBytes, "clCreateBuffer (cgProduct)");
    const size_t partials = sizeof(float) * (cgGlobalSize / cgLocalSize);
    cgResidualPartials = createBuffer(CL_MEM_READ_WRITE, partials, "clCreateBuffer (cgResidualPartials)");
    cgProductPartials = createBuffer(CL_MEM_READ_WRITE, partials, "clCreateBuffer (cgProductPartials)");
    cgStatusBuffer = createBuffer(CL_MEM_READ_WRITE, sizeof(cgStatus), "clCreateBuffer (cgStatusBuffer)");
    // Argument 0 of cgProduct and cgUpdate, the iteration, is set again at each launch.
    const cl_uint firstIteration = 1;
    setKernelArgs(kernelCgStart, "clSetKernelArg (kernelCgStart)", vectorRhsBuffer, cgWeights,
                  cgResidualPartials, cgStatusBuffer, n);
    setKernelArgs(kernelCgProduct, "clSetKernelArg (kernelCgProduct)", firstIteration, solverIterations,
                  cgToleranceSquared, sysElementBuffer, jacobian.interactionParticleIndex, cgWeights,
                  vectorRhsBuffer, cgResidual, vectorSolutionBuffer, cgDirections[0], cgDirections[1],
                  cgProduct, cgResidualPartials, cgProductPartials, cgStatusBuffer, W, n);
    setKernelArgs(kernelCgUpdate, "clSetKernelArg (kernelCgUpdate)", firstIteration, cgWeights,
                  vectorRhsBuffer, cgResidual, vectorSolutionBuffer, cgDirections[0], cgDirections[1],
                  cgProduct, cgProductPartials, cgResidualPartials, cgStatusBuffer, n);
    setKernelArgs(kernelCgSolveInOneGroup, "clSetKernelArg (kernelCgSolveInOneGroup)", solverIterations,
                  cgToleranceSquared, sysElementBuffer, jacobian.interactionParticleIndex, cgWeights,
                  vectorRhsBuffer, cgResidual, vectorSolutionBuffer, cgDirections[0], cgProduct,
                  cgStatusBuffer, W, n);
}

void solverImplicitEuler::integrate() {
    if (!forcesAttached) checkError(-100, "Attempting to integrate when forces unattached.");
    forces->calculateForceAndJacobian();
    enqueue(kernelGenerateSystem, "clEnqueueNDRangeKernel (kernelGenerateSystem)");
    solve();
    enqueue(kernelApplyVelocityUpdate, "clEnqueueNDRangeKernel (kernelApplyVelocityUpdate)");
    positionsCurrent = false;
    velocitiesCurrent = false;
}

void solverImplicitEuler::enqueueCg(cl_kernel kernel, cl_uint iteration, const char* description) {
    cl_int status = CL_SUCCESS;
    if (kernel != kernelCgStart) status = clSetKernelArg(kernel, 0, sizeof(cl_uint), &iteration);
    status |=
        clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &cgGlobalSize, &cgLocalSize, 0, nullptr, nullptr);
    checkError(status, description);
}

void solverImplicitEuler::solve() {
    cgStatus status{};
    if (massCount <= cgOneGroupMasses) {
        checkError(clEnqueueNDRangeKernel(queue, kernelCgSolveInOneGroup, 1, nullptr, &cgLocalSize,
                                          &cgLocalSize, 0, nullptr, nullptr),
                   "clEnqueueNDRangeKernel (kernelCgSolveInOneGroup)");
        readStatus(status);
    } else {
        solveInBatches(status);
    }
    lastSolveIterations = status.iterations;
    lastSolveResidual = status.residual;
    lastSolveVerdictValue = status.verdict == cgConverged   ? solveVerdict::converged
                            : status.verdict == cgNotFinite ? solveVerdict::notFinite
                                                            : solveVerdict::iterationLimit;
}

void solverImplicitEuler::readStatus(cgStatus& status) {
    readBuffer(cgStatusBuffer, offsetof(cgStatus, stopped), &status, "clEnqueueReadBuffer (cgStatusBuffer)");
}

void solverImplicitEuler::solveInBatches(cgStatus& status) {
    enqueueCg(kernelCgStart, 0, "clEnqueueNDRangeKernel (kernelCgStart)");
    // The first batch is one iteration longer than the last solve's, so a solve like the last one
    // needs one status read; iteration limit + 1 only checks the last residual.
    cl_uint batch = cl_uint(lastSolveIterations) + 2;
    for (cl_uint j = 1; j <= solverIterations + 1;) {
        for (const cl_uint end = j + batch; j < end && j <= solverIterations + 1; ++j) {
            enqueueCg(kernelCgProduct, j, "clEnqueueNDRangeKernel (kernelCgProduct)");
            if (j <= solverIterations)
                enqueueCg(kernelCgUpdate, j, "clEnqueueNDRangeKernel (kernelCgUpdate)");
        }
        readStatus(status);
        if (status.verdict != cgRunning) break;
        batch = cgBatch;
    }
}

#include "solverImplicitEuler.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>
#include <viennacl/compressed_matrix.hpp>
#include <viennacl/linalg/cg.hpp>
#include <viennacl/linalg/prod.hpp>
#include <viennacl/vector.hpp>

#include "clServices.h"
#include "genericForce.h"

namespace {

// ViennaCL keeps one context per id for the whole process, ignores a second set-up of an id, and
// compiles its kernels once per OpenCL context handle. So every OpenCL context gets an id of its
// own (0 is ViennaCL's default), set up once; solvers sharing an OpenCL context share the id and
// select their own queue in it. ViennaCL retains each context, so a handle is never reused.
struct viennaContext {
    long id;
    std::vector<cl_command_queue> queues;  // in the order ViennaCL holds them
};

std::map<cl_context, viennaContext>& viennaContexts() {
    static std::map<cl_context, viennaContext> contexts;
    return contexts;
}

// Sets ViennaCL up on the context, device and queue; returns the context id and queue index.
std::pair<long, size_t> setupVienna(cl_context context, cl_device_id device, cl_command_queue queue) {
    auto& contexts = viennaContexts();
    auto known = contexts.find(context);
    if (known == contexts.end()) {
        const long id = long(contexts.size()) + 1;
        viennacl::ocl::setup_context(id, context, device, queue);
        contexts[context] = viennaContext{id, {queue}};
        return {id, 0};
    }
    viennaContext& v = known->second;
    for (size_t q = 0; q < v.queues.size(); ++q)
        if (v.queues[q] == queue) return {v.id, q};
    viennacl::ocl::switch_context(v.id);
    viennacl::ocl::current_context().add_queue(device, queue);
    v.queues.push_back(queue);
    return {v.id, v.queues.size() - 1};
}

// Scales each unknown by m_ref/m_i: CG on the mass-weighted system then runs in the inner product
// in which the unweighted system is symmetric. Passing any preconditioner also selects ViennaCL's
// classic CG, whose pipelined default returns NaN on (near-)diagonal systems.
struct massPreconditioner {
    const viennacl::vector<float>* weights;  // none when all masses are equal
    void apply(viennacl::vector<float>& v) const {
        if (weights) v = viennacl::linalg::element_prod(v, *weights);
    }
};

const double solverTolerance = 1e-8;
const unsigned int solverIterations = 300;

}  // namespace

solverImplicitEuler::solverImplicitEuler(const std::string& openCLDirectory, cl_context context,
                                         cl_command_queue queue, float timeStep, const cl_float4* positions,
                                         cl_ulong n, cl_device_id device, const float* masses)
    : genericSolver(openCLDirectory, context, queue, timeStep, positions, n), device(device) {
    std::vector<float> inverseMass(n);
    for (cl_ulong i = 0; i < n; ++i)
        inverseMass[i] = timeStep / masses[i];
    clInverseMass = uploadBuffer(CL_MEM_READ_ONLY, sizeof(float) * n, inverseMass.data(),
                                 "clCreateBuffer (clInverseMass)", "clEnqueueWriteBuffer (clInverseMass)");

    unknownWeights.resize(3 * n);
    for (cl_ulong i = 0; i < n; ++i) {
        const float weight = inverseMass[i] / inverseMass[0];
        if (masses[i] != masses[0]) equalMasses = false;
        for (int c = 0; c < 3; ++c)
            unknownWeights[3 * i + c] = weight;
    }

    if (!loadProgram(device, "solverImplicitEuler.cl")) {
        error = true;
        return;
    }
    kernelGenerateSystem = createKernel("generateSystem", "clCreateKernel (kernelGenerateSystem)");
    generateSystemGlobalSize = roundUpGlobalSize(device, kernelGenerateSystem, n);
    // Its creation status shows at the work-group query.
    kernelApplyVelocityUpdate = clCreateKernel(program, "applyVelocityUpdate", nullptr);
    applyVelocityUpdateGlobalSize = roundUpGlobalSize(device, kernelApplyVelocityUpdate, n);

    const std::pair<long, size_t> vienna = setupVienna(context, device, queue);
    viennaContextId = vienna.first;
    viennaQueueIndex = vienna.second;
    useViennaContext();
}

void solverImplicitEuler::useViennaContext() const {
    viennacl::ocl::switch_context(viennaContextId);
    viennacl::ocl::current_context().switch_queue(viennaQueueIndex);
}

solverImplicitEuler::~solverImplicitEuler() {
    if (forcesAttached) {
        delete systemMatrix;
        delete rhsVector;
        delete solutionVector;
        delete weightVector;
    }
    if (kernelGenerateSystem) clReleaseKernel(kernelGenerateSystem);
    if (kernelApplyVelocityUpdate) clReleaseKernel(kernelApplyVelocityUpdate);
    if (forcesAttached) {
        for (cl_mem buffer :
             {sysElementBuffer, sysColumnBuffer, sysRowBuffer, vectorRhsBuffer, vectorSolutionBuffer})
            clReleaseMemObject(buffer);
    }
    clReleaseMemObject(clInverseMass);
}

const char* solverImplicitEuler::name() const {
    return "Implicit Euler Solver";
}

bool solverImplicitEuler::systemFitsIndices(cl_ulong k, cl_ulong n) {
    const cl_ulong limit = 4294967295ULL;
    return k == 0 || n <= limit / 9 / k;
}

void solverImplicitEuler::attachForces(genericForce* total) {
    genericSolver::attachForces(total);
    const cl_mem forceBuffer = total->getForceBuffer();
    const jacobianBuffers jacobian = total->getJacobianBuffers();
    const cl_ulong k = total->getJacobianEntries();
    const cl_ulong n = massCount;
    if (!systemFitsIndices(k, n)) {
        std::fprintf(stderr,
                     "ERROR: sparse system of 9 x %llu x %llu entries exceeds the 4294967295 "
                     "entries that 32-bit row starts can index in %s\n",
                     (unsigned long long)k, (unsigned long long)n, name());
        std::exit(1);
    }
    const cl_ulong entries = 9 * k * n;

    sysRowBuffer = createBuffer(CL_MEM_READ_WRITE, 4 * (3 * n + 1), "clCreateBuffer (sysRowBuffer)");
    sysElementBuffer = createBuffer(CL_MEM_READ_WRITE, 4 * entries, "clCreateBuffer (sysElementBuffer)");
    sysColumnBuffer = createBuffer(CL_MEM_READ_WRITE, 4 * entries, "clCreateBuffer (sysColumnBuffer)");
    std::vector<cl_uint> rowStarts(3 * n + 1);
    for (cl_ulong r = 0; r <= 3 * n; ++r)
        rowStarts[r] = cl_uint(3 * k * r);
    writeBuffer(sysRowBuffer, 4 * rowStarts.size(), rowStarts.data(), "clEnqueueWriteBuffer (sysRowBuffer)");
    vectorRhsBuffer = createBuffer(CL_MEM_READ_WRITE, 12 * n, "clCreateBuffer (vectorRhsBuffer)");
    vectorSolutionBuffer = createBuffer(CL_MEM_READ_WRITE, 12 * n, "clCreateBuffer (vectorSolutionBuffer)");

    setKernelArgs(kernelGenerateSystem, "clSetKernelArg (kernelGenerateSystem)", timeStep, clInverseMass,
                  clVelocity, forceBuffer, jacobian.j_PosX, jacobian.j_PosY, jacobian.j_PosZ, jacobian.j_VelX,
                  jacobian.j_VelY, jacobian.j_VelZ, jacobian.interactionParticleIndex, sysElementBuffer,
                  sysColumnBuffer, vectorRhsBuffer, k, n);
    setKernelArgs(kernelApplyVelocityUpdate, "clSetKernelArg(kernelApplyVelocityUpdate)", timeStep,
                  vectorSolutionBuffer, clPosition, clVelocity, n);

    try {
        useViennaContext();
        viennacl::context ctx(viennacl::ocl::current_context());
        // Wrapping three buffers in one constructor aborts in this ViennaCL: let the matrix
        // allocate, then hand it the system buffers (it keeps its own references).
        systemMatrix = new viennacl::compressed_matrix<float>(3 * n, 3 * n, entries, ctx);
        systemMatrix->handle1().opencl_handle() = sysRowBuffer;
        systemMatrix->handle1().opencl_handle().inc();
        systemMatrix->handle2().opencl_handle() = sysColumnBuffer;
        systemMatrix->handle2().opencl_handle().inc();
        systemMatrix->handle().opencl_handle() = sysElementBuffer;
        systemMatrix->handle().opencl_handle().inc();
        systemMatrix->generate_row_block_information();
        rhsVector = new viennacl::vector<float>(vectorRhsBuffer, 3 * n, 0, 1);
        solutionVector = new viennacl::vector<float>(vectorSolutionBuffer, 3 * n, 0, 1);
        if (!equalMasses) {
            weightVector = new viennacl::vector<float>(3 * n, ctx);
            viennacl::fast_copy(unknownWeights.begin(), unknownWeights.end(), weightVector->begin());
        }
        viennacl::ocl::get_queue().finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: ViennaCL set-up in %s (%s)\n", name(), e.what());
        std::exit(1);
    }
}

void solverImplicitEuler::integrate() {
    if (!forcesAttached) checkError(-100, "Attempting to integrate when forces unattached.");
    forces->calculateForceAndJacobian();
    checkError(clServices::enqueueKernel(queue, kernelGenerateSystem, generateSystemGlobalSize),
               "clEnqueueNDRangeKernel (kernelGenerateSystem)");
    try {
        useViennaContext();
        const massPreconditioner preconditioner{weightVector};
        viennacl::linalg::cg_tag tag(solverTolerance, solverIterations);
        tag.iters(0);  // the tag leaves both unset when the right-hand side is zero
        tag.error(0);
        *solutionVector = viennacl::linalg::solve(*systemMatrix, *rhsVector, tag, preconditioner);
        lastSolveIterations = static_cast<unsigned long>(tag.iters());
        lastSolveResidual = static_cast<float>(tag.error());
        lastSolveReachedTolerance = tag.iters() < solverIterations || tag.error() < solverTolerance;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERROR: viennacl::linalg::solve in %s (%s)\n", name(), e.what());
        std::exit(1);
    }
    checkError(clServices::enqueueKernel(queue, kernelApplyVelocityUpdate, applyVelocityUpdateGlobalSize),
               "clEnqueueNDRangeKernel (kernelApplyVelocityUpdate)");
    positionsCurrent = false;
    velocitiesCurrent = false;
}

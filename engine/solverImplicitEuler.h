// The engine's integrator: one linearised backward Euler step per call, on the device (the
// velocity form of Baraff and Witkin, "Large steps in cloth simulation", SIGGRAPH 1998).
//
// With the velocity change dv as unknown (three per mass, unknown 3i + c for coordinate c):
//   (M - dt*dF/dv - dt^2*dF/dx) dv = dt*(F + dt*(dF/dx) v),   then v += dv, x += dt*v.
// generateSystem assembles this mass-weighted form divided by a reference mass m_ref, the mass of
// smallest magnitude: symmetric for symmetric Jacobians and of order one in SI units, where single
// precision works (products of bead masses near 3e-20 would underflow). Conjugate gradient then
// runs on the device in the inner product weighted by m_ref/m_i <= 1, i.e. on the unweighted system
// (I - dt*M^-1*dF/dv - dt^2*M^-1*dF/dx) dv = dt*M^-1*(F + dt*(dF/dx) v) in the mass inner product;
// with equal masses the weights are 1 and this is plain CG. The inner products scale as 1/m_ref,
// so the lightest mass keeps them at the size of a model of equal light masses, whatever the
// heavier ones weigh: the stop test stays in the normal range on devices that flush denormals.
// Only a mass ratio beyond the float range (3.4e38) overflows the diagonal m_i/m_ref, and the solve
// reports that system as not finite.
// Small systems solve in one launch; larger ones in batches of iterations, with a small status
// read after each batch. The device decides when to stop.
//
// What a solve gives in single precision: its stop test reads the recursive residual, which falls
// below the tolerance, while the true residual b - A dv, relative in the same norm, stays near
// 1e-7 to 3e-7 (a few 1e-6 at condition numbers near 1e4). Rounding delays CG and does not speed
// it up: a solve takes at least the iterations of a double-precision CG with the same rule (one
// less where the two stop ratios round across the threshold a step apart), as many on a
// well-conditioned system, dozens more on a badly conditioned one, and at most the Chebyshev bound
// of its condition number.
//
// Sparse layout: 3n rows of exactly 3W entries (W the total force's Jacobian width); row r starts at
// entry 3Wr; the three rows of mass i hold, for each slot s of the mass, the coefficients of the
// three unknowns of the slot's partner at entries 3Wr + 3s + c. The columns are not stored: the CG
// kernels read the partner from the total force's interaction index.
#pragma once

#include "genericSolver.h"

// How a conjugate-gradient solve ended.
enum class solveVerdict : int {
    converged,       // the residual reached the tolerance
    iterationLimit,  // stopped at the iteration limit; the last iterate was applied
    notFinite,       // the system, its right-hand side or an iterate is not finite (a zero mass, an
                     // overflow); the velocity change is NaN
};

class solverImplicitEuler : public genericSolver {
  public:
    // The first six as for genericSolver; device: the device of the context, whose kernels are
    // built here; masses: n masses in the structure file's unit (read during construction only).
    // Test `error` afterwards.
    solverImplicitEuler(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                        float timeStep, const cl_float4* positions, cl_ulong n, cl_device_id device,
                        const float* masses);

    const char* name() const override;
    void integrate() override;
    // Takes the total force and fixes the system's shape; once, before the first integrate.
    void attachForces(genericForce* total) override;

    // Whether 9*W*n stored entries can be indexed by the kernels' 32-bit row starts.
    static bool systemFitsIndices(cl_ulong W, cl_ulong n);

    // The last solve: its conjugate-gradient iterations, its relative recursive residual
    // sqrt(r.(w r) / b.(w b)) (the residual CG updates, not b - A dv recomputed; NaN when the
    // system is not finite), and how it ended.
    unsigned long lastIterations() const { return lastSolveIterations; }
    float lastResidual() const { return lastSolveResidual; }
    bool lastSolveConverged() const { return lastSolveVerdictValue == solveVerdict::converged; }
    solveVerdict lastSolveVerdict() const { return lastSolveVerdictValue; }

  protected:
    clServices::buffer sysElementBuffer;
    clServices::buffer vectorRhsBuffer;
    clServices::buffer vectorSolutionBuffer;
    clServices::buffer clInverseMass;  // timeStep / mass per mass, seconds per mass unit
    float referenceInverseMass = 0;    // timeStep / m_ref
    clServices::launch kernelGenerateSystem;
    clServices::launch kernelApplyVelocityUpdate;

    // Conjugate gradient: its kernels, the weights m_ref/m_i per mass, the residual, the two
    // search directions (odd and even iterations), A times the direction, the work-groups' partial
    // sums of r.(w r) and p.Ap, and the status the device leaves for the host.
    clServices::kernel kernelCgStart;
    clServices::kernel kernelCgProduct;
    clServices::kernel kernelCgUpdate;
    clServices::kernel kernelCgSolveInOneGroup;
    size_t cgGlobalSize = 0;
    clServices::buffer cgWeights;
    clServices::buffer cgResidual;
    clServices::buffer cgDirections[2];
    clServices::buffer cgProduct;
    clServices::buffer cgResidualPartials;
    clServices::buffer cgProductPartials;
    clServices::buffer cgStatusBuffer;

    // The status the CG kernels leave (cgStatus in the kernel file); the host reads its head.
    struct cgStatus {
        cl_uint verdict;
        cl_uint iterations;
        cl_float residual;
        cl_uint stopped;
        cl_float rhoZero;
        cl_float rho[2];
    };

    // Runs conjugate gradient on the assembled system into vectorSolutionBuffer: in one launch for
    // small systems, otherwise two launches an iteration, enqueued in batches.
    void solve();
    void solveInBatches(cgStatus& status);
    void readStatus(cgStatus& status);
    void enqueueCg(cl_kernel kernel, cl_uint iteration, const char* description);

    unsigned long lastSolveIterations = 0;
    float lastSolveResidual = 0;
    solveVerdict lastSolveVerdictValue = solveVerdict::converged;
};

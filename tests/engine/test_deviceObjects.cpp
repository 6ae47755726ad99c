// Every OpenCL object the simulator object creates, or retains, is released with it: an interposed
// counter of creates, retains and releases balances for every collision scheme and for a failed
// construction.
#include <CL/cl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "model.h"
#include "testutil.h"
#include "zantroSim.h"

namespace {

// Wraps the OpenCL create, retain and release functions so that each forwards to the library and
// adjusts a count in live. A successful create or retain adds one and a successful release takes
// one away, so a count is of outstanding references rather than of distinct objects. The tests
// copy live, build and destroy a zantroSim inside an inner block, and compare the arrays
// afterwards. The enum values index live; kinds stands last to give its size, so a new kind goes
// before it.
enum objectKind { memObject, kernelObject, programObject, contextObject, queueObject, kinds };
// Starts at zero and is never reset. Each test compares with a copy taken at its own start, so
// references still held from earlier do not disturb it.
std::array<long, kinds> live{};

// The library's own function of that name, behind the one defined below.
template <typename Function>
Function* next(const char* name) {
    // RTLD_NEXT searches the objects after the one holding this code, so it finds the library's
    // function. A lookup in the default order could return the wrapper itself, which would then
    // call itself without end.
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

template <typename Handle>
Handle counted(Handle made, objectKind kind) {
    // A null handle means the creation failed: there is nothing to release later, so the count
    // stays.
    if (made) ++live[kind];
    return made;
}

cl_int released(cl_int status, objectKind kind) {
    // A refused release gives up no reference. Counting it could bring a count of 1 down to 0
    // while the object is still held.
    if (status == CL_SUCCESS) --live[kind];
    return status;
}

cl_int retained(cl_int status, objectKind kind) {
    // A retain needs a release of its own: create plus retain makes 2, and one release leaves 1.
    if (status == CL_SUCCESS) ++live[kind];
    return status;
}

}  // namespace

// The engine links these in place of the library's: each forwards and counts.
extern "C" {

// C linkage and the exact name let this definition take the place of the library's symbol, and the
// signature must stay that of the declaration in CL/cl.h.
cl_mem CL_API_CALL clCreateBuffer(cl_context c, cl_mem_flags f, size_t s, void* h, cl_int* e) {
    // The static pointer is looked up on the first call and kept. decltype takes the type from the
    // header without calling anything.
    static auto* real = next<decltype(clCreateBuffer)>("clCreateBuffer");
    return counted(real(c, f, s, h, e), memObject);
}
cl_int CL_API_CALL clRetainMemObject(cl_mem m) {
    static auto* real = next<decltype(clRetainMemObject)>("clRetainMemObject");
    return retained(real(m), memObject);
}
cl_int CL_API_CALL clReleaseMemObject(cl_mem m) {
    static auto* real = next<decltype(clReleaseMemObject)>("clReleaseMemObject");
    return released(real(m), memObject);
}
cl_kernel CL_API_CALL clCreateKernel(cl_program p, const char* n, cl_int* e) {
    static auto* real = next<decltype(clCreateKernel)>("clCreateKernel");
    return counted(real(p, n, e), kernelObject);
}
cl_int CL_API_CALL clRetainKernel(cl_kernel k) {
    static auto* real = next<decltype(clRetainKernel)>("clRetainKernel");
    return retained(real(k), kernelObject);
}
cl_int CL_API_CALL clReleaseKernel(cl_kernel k) {
    static auto* real = next<decltype(clReleaseKernel)>("clReleaseKernel");
    return released(real(k), kernelObject);
}
cl_program CL_API_CALL clCreateProgramWithSource(cl_context c, cl_uint n, const char** s, const size_t* l,
                                                 cl_int* e) {
    static auto* real = next<decltype(clCreateProgramWithSource)>("clCreateProgramWithSource");
    // Programs from source and from binary share one counter, because clReleaseProgram releases
    // both kinds.
    return counted(real(c, n, s, l, e), programObject);
}
cl_program CL_API_CALL clCreateProgramWithBinary(cl_context c, cl_uint n, const cl_device_id* d,
                                                 const size_t* l, const unsigned char** b, cl_int* s,
                                                 cl_int* e) {
    static auto* real = next<decltype(clCreateProgramWithBinary)>("clCreateProgramWithBinary");
    return counted(real(c, n, d, l, b, s, e), programObject);
}
cl_int CL_API_CALL clRetainProgram(cl_program p) {
    static auto* real = next<decltype(clRetainProgram)>("clRetainProgram");
    return retained(real(p), programObject);
}
cl_int CL_API_CALL clReleaseProgram(cl_program p) {
    static auto* real = next<decltype(clReleaseProgram)>("clReleaseProgram");
    return released(real(p), programObject);
}
cl_context CL_API_CALL clCreateContext(const cl_context_properties* p, cl_uint n, const cl_device_id* d,
                                       void(CL_CALLBACK* f)(const char*, const void*, size_t, void*), void* u,
                                       cl_int* e) {
    static auto* real = next<decltype(clCreateContext)>("clCreateContext");
    return counted(real(p, n, d, f, u, e), contextObject);
}
cl_int CL_API_CALL clRetainContext(cl_context c) {
    static auto* real = next<decltype(clRetainContext)>("clRetainContext");
    return retained(real(c), contextObject);
}
cl_int CL_API_CALL clReleaseContext(cl_context c) {
    static auto* real = next<decltype(clReleaseContext)>("clReleaseContext");
    return released(real(c), contextObject);
}
cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context c, cl_device_id d, cl_command_queue_properties p,
                                                  cl_int* e) {
    static auto* real = next<decltype(clCreateCommandQueue)>("clCreateCommandQueue");
    return counted(real(c, d, p, e), queueObject);
}
cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue q) {
    static auto* real = next<decltype(clRetainCommandQueue)>("clRetainCommandQueue");
    return retained(real(q), queueObject);
}
cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue q) {
    static auto* real = next<decltype(clReleaseCommandQueue)>("clReleaseCommandQueue");
    return released(real(q), queueObject);
}

}  // extern "C"

namespace {

// A chain of beads close enough to collide, with springs and hinges.
struct chainModel {
    // The builders prepend, so after each call this points at the bead just added.
    mass_node* masses = nullptr;
    spring_node* springs = nullptr;
    hinge_node* hinges = nullptr;

    chainModel() {
        mass_node* previous[2] = {nullptr, nullptr};
        for (int k = 0; k < 6; ++k) {
            // Neighbouring centres lie sqrt(8² + 1²) ≈ 8.06 nm apart, less than the 9 nm of two
            // 4.5e-9 radii, so they overlap. The alternating y keeps three successive beads off
            // one line.
            add_mass(&masses, 3.4e-20, 8e-9 * k, 1e-9 * (k % 2), 0.0, 1, 4.4e9, 4.5e-9);
            // Six beads give five springs (k = 1 to 5) and four hinges (k = 2 to 5).
            if (k >= 1) add_spring(&springs, 1e-8, 0.2, previous[0], masses, 1e100, 1);
            if (k >= 2) add_hinge(&hinges, 4e-12, previous[1], previous[0], masses, 1);
            // The older pointer must be shifted first; the other way round, both slots would name
            // the newest bead.
            previous[1] = previous[0];
            previous[0] = masses;
        }
    }
    std::unique_ptr<zantroSim> build(int scheme, const std::string& dir) const {
        return std::make_unique<zantroSim>(masses, springs, hinges, 2.8e-11f, 0.0f, 0.05f, 0.0f, 2e-9f,
                                           scheme, false, 42, dir, 4, 0);
    }
};

TEST(DeviceObjects, EverySchemeReleasesWhatItCreated) {
    const chainModel chain;
    for (int scheme = -1; scheme <= 2; ++scheme) {
        SCOPED_TRACE("scheme " + std::to_string(scheme));
        // Taken anew for each scheme, so an imbalance in one scheme does not carry over to the
        // next.
        const std::array<long, kinds> before = live;
        {
            std::unique_ptr<zantroSim> sim = chain.build(scheme, "./");
            ASSERT_TRUE(sim->ok());
            ASSERT_TRUE(sim->run(3));
            // Guards the test itself: if the engine's calls went past the wrappers, live would
            // never change and the comparison below would pass without checking anything.
            EXPECT_GT(live[memObject], before[memObject]) << "the counter sees the engine's buffers";
            EXPECT_GT(live[kernelObject], before[kernelObject]);
        }
        // Must stand after the inner block, whose end destroys the simulator.
        EXPECT_EQ(live, before);
    }
}

TEST(DeviceObjects, AFailedConstructionReleasesWhatItCreated) {
    const chainModel chain;
    const std::array<long, kinds> before = live;
    testing::internal::CaptureStderr();
    {
        std::unique_ptr<zantroSim> sim = chain.build(2, testutil::tempDir());  // no kernel files there
        EXPECT_FALSE(sim->ok());
        // Construction has already made a context when it fails, so there is something for the
        // destructor to release.
        EXPECT_EQ(live[contextObject], before[contextObject] + 1);
    }
    // Capture ends only after the simulator is gone, so messages from its destruction are
    // swallowed too.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(live, before);
}

}  // namespace

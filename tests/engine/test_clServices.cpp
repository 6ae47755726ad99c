// OpenCL services: status texts, error exit, work-size rounding and kernel-file loading.
#include <gtest/gtest.h>

#include <string>

#include "clServices.h"
#include "clTestContext.h"
#include "errorName.h"
#include "genericForce.h"
#include "sumForces.h"
#include "testutil.h"

namespace {

// Checks both edges of the gap in the codes: -12 and -30 have texts, while -13 and -29 between
// them give "Unknown". Codes past the last entry, -62, and the positive code 1 give "Unknown" as
// well, so a caller gets a printable text for these too.
TEST(ErrorName, EveryTextOfTheTableAndUnknownOutsideIt) {
    const struct {
        cl_int code;
        const char* text;
    } cases[] = {
        {0, "Success!"},
        {-1, "Device not found."},
        {-2, "Device not available"},
        {-3, "Compiler not available"},
        {-4, "Memory object allocation failure"},
        {-5, "Out of resources"},
        {-6, "Out of host memory"},
        {-7, "Profiling information not available"},
        {-8, "Memory copy overlap"},
        {-9, "Image format mismatch"},
        {-10, "Image format not supported"},
        {-11, "Program build failure"},
        {-12, "Map failure"},
        {-30, "Invalid value"},
        {-31, "Invalid device type"},
        {-32, "Invalid platform"},
        {-33, "Invalid device"},
        {-34, "Invalid context"},
        {-35, "Invalid queue properties"},
        {-36, "Invalid command queue"},
        {-37, "Invalid host pointer"},
        {-38, "Invalid memory object"},
        {-39, "Invalid image format descriptor"},
        {-40, "Invalid image size"},
        {-41, "Invalid sampler"},
        {-42, "Invalid binary"},
        {-43, "Invalid build options"},
        {-44, "Invalid program"},
        {-45, "Invalid program executable"},
        {-46, "Invalid kernel name"},
        {-47, "Invalid kernel definition"},
        {-48, "Invalid kernel"},
        {-49, "Invalid argument index"},
        {-50, "Invalid argument value"},
        {-51, "Invalid argument size"},
        {-52, "Invalid kernel arguments"},
        {-53, "Invalid work dimension"},
        {-54, "Invalid work group size"},
        {-55, "Invalid work item size"},
        {-56, "Invalid global offset"},
        {-57, "Invalid event wait list"},
        {-58, "Invalid event"},
        {-59, "Invalid operation"},
        {-60, "Invalid OpenGL object"},
        {-61, "Invalid buffer size"},
        {-62, "Invalid mip-map level"},
        {-13, "Unknown"},
        {-29, "Unknown"},
        {-63, "Unknown"},
        {-64, "Unknown"},
        {1, "Unknown"},
        {-100, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(errorName(c.code), c.text) << "code " << c.code;
}

// Scans a wide range so that a text given to a code outside the table above is caught too. The 46
// are 13 codes from 0 down to -12 plus 33 from -30 down to -62; adding a text means changing this
// count as well as the table.
TEST(ErrorName, FortySixCodesHaveTextsAndOnlyOneEndsWithAFullStop) {
    int known = 0, fullStops = 0;
    for (cl_int code = -200; code <= 200; ++code) {
        const std::string text = errorName(code);
        if (text == "Unknown") continue;
        ++known;
        // The one text with a full stop is that of -1, "Device not found."; back() needs a text
        // that is not empty.
        if (text.back() == '.') ++fullStops;
    }
    EXPECT_EQ(known, 46);
    EXPECT_EQ(fullStops, 1);
}

// An exact multiple moves up a whole step: 8 with multiple 8 gives 16, not 8. A count of 0
// therefore still gives a size above zero, and a multiple of 0 acts like 1, so 5 becomes 6.
TEST(RoundUp, SmallestMultipleStrictlyAboveTheCount) {
    const struct {
        cl_ulong n, multiple, expected;
    } cases[] = {
        {0, 8, 8},     {1, 8, 8},    {7, 8, 8},      {8, 8, 16},    {9, 8, 16},
        {100, 8, 104}, {0, 1, 1},    {5, 1, 6},      {64, 64, 128}, {65, 64, 128},
        {31, 32, 32},  {32, 32, 64}, {100, 32, 128}, {5, 0, 6},     {0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clServices::roundUp(c.n, c.multiple), c.expected)
            << "n " << c.n << ", multiple " << c.multiple;
}

// A force whose kernel file and directory the test chooses.
class programForce : public genericForce {
  public:
    // Loads no program itself, so each test picks the moment and the file by calling loadProgram.
    // The using line lets the tests read the program handle.
    programForce(const clTestContext& cl, const std::string& directory)
        : genericForce(directory, cl.context, cl.queue, 4, 4) {}
    using genericForce::program;
};

class Services : public clTestFixture {};

// The preferred multiple depends on the device, so the test checks properties instead of fixed
// sizes.
TEST_F(Services, RoundUpGlobalSizeUsesTheKernelsPreferredMultiple) {
    programForce force(cl, clTestContext::openCLDirectory());
    ASSERT_TRUE(force.loadProgram(cl.device, "sumForces.cl"));
    cl_int status = CL_SUCCESS;
    const clServices::kernel kernel(clCreateKernel(force.program, "addForce", &status));
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_ulong m = force.workGroupMultiple(cl.device, kernel);
    // Stops the test before a multiple of zero could reach the % below.
    ASSERT_GE(m, 1u);
    for (cl_ulong n : {0ull, 1ull, 7ull, 8ull, 9ull, 1000ull}) {
        const cl_ulong size = force.roundUpGlobalSize(cl.device, kernel, n);
        EXPECT_GT(size, n);
        EXPECT_EQ(size % m, 0u);
        // With the two checks above, this leaves one possible size: the first multiple of m beyond
        // n. For m = 32 and n = 1000 that is 1024.
        EXPECT_LE(size, n + m);
    }
}

TEST_F(Services, MissingKernelFileIsReportedWithItsPathAndCreatesNothing) {
    const std::string dir = testutil::tempDir();
    programForce force(cl, dir);
    // Capturing starts after the force is built, so the comparison covers only what loadProgram
    // prints.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(force.loadProgram(cl.device, "absent.cl"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Could not open " + dir + "/absent.cl for kernel functions.\n");
    EXPECT_EQ(force.program.get(), nullptr);
}

// Kernel source handed to OpenCL as text has no directory of its own, so shared.h is found only if
// the build is given dir as an include path.
TEST_F(Services, KernelFileBuildsWithTheDirectoryOnTheIncludePath) {
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/shared.h", "#define SCALE 3.0f\n");
    testutil::writeFile(dir + "/scaled.cl",
                        "#include \"shared.h\"\n"
                        "__kernel void scaleThem(__global float* v) { v[0] *= SCALE; }\n");
    programForce force(cl, dir);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(force.loadProgram(cl.device, "scaled.cl"));
    // A successful load must stay silent: a build log printed here would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(force.program.get(), nullptr);
}

using ServicesDeathTest = Services;

TEST_F(ServicesDeathTest, BadSourcePrintsTheBuildLogAndEndsWithStatusOne) {
    // This style starts the test again from its beginning in a new process instead of only
    // forking, so the child makes its own directory and broken.cl before it reaches the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = testutil::tempDir();
    testutil::writeFile(dir + "/broken.cl", "__kernel void broken( { undeclaredThing; }\n");
    // Unlike a missing file, which makes loadProgram return false, a failed build ends the
    // process. The log's wording varies with the OpenCL driver, so the pattern fixes only its
    // heading and the closing error line.
    EXPECT_EXIT(
        {
            programForce force(cl, dir);
            force.loadProgram(cl.device, "broken.cl");
        },
        testing::ExitedWithCode(1),
        "--- Build log ---\n (.|\n)*\nERROR: clBuildProgram in Force Generic \\(Program build "
        "failure\\)\n$");
}

TEST_F(ServicesDeathTest, FailedCheckNamesCallObjectAndStatusThenEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The success code must return without printing: the leading ^ would reject any output before
    // the error line. The status text for -5 is the one errorName gives.
    EXPECT_EXIT(
        {
            sumForces total(clTestContext::openCLDirectory(), cl.context, cl.queue, 2, 4, cl.device, {});
            total.checkError(CL_SUCCESS, "never printed");
            total.checkError(-5, "clFinish (after addForce)");
        },
        testing::ExitedWithCode(1),
        "^ERROR: clFinish \\(after addForce\\) in Total Force \\(Out of resources\\)\n$");
}

TEST_F(ServicesDeathTest, QueryOnAMissingKernelEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern stops at the opening bracket, leaving open which status the driver reports for a
    // null kernel.
    EXPECT_EXIT(
        {
            programForce force(cl, clTestContext::openCLDirectory());
            force.workGroupMultiple(cl.device, nullptr);
        },
        testing::ExitedWithCode(1), "^ERROR: clGetKernelWorkGroupInfo in Force Generic \\(");
}

}  // namespace

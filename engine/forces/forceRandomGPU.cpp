/*
 * Gives every mass its own random stream, held as a key and a counter on the device, and launches
 * a kernel that turns the streams into forces. The optional integer mode is built on first use and
 * binds a second kernel to the same keys and counters. Its words go to a separate buffer, from
 * which they can be read back and written as text.
 */
#include "forceRandomGPU.h"

#include <cstdio>
#include <vector>

#include "outputFile.h"

forceRandomGPU::forceRandomGPU(const std::string& openCLDirectory, cl_context context, cl_command_queue queue,
                               cl_ulong n, cl_ulong maxJacobianEntries, cl_device_id device,
                               float randomForce, int seed)
    : genericForce(openCLDirectory, context, queue, n, maxJacobianEntries, true), randomForce(randomForce) {
    forceSlots = 1;
    createForceBuffer();

    std::vector<cl_uint4> key(n), counter(n);
    for (cl_ulong i = 0; i < n; ++i) {
        // The index separates the masses within a run and the seed separates runs. A negative seed
        // wraps to its unsigned word, so -1 enters as 0xffffffff.
        key[i] = cl_uint4{{static_cast<cl_uint>(i), static_cast<cl_uint>(seed), 0xfade1337u, 0xbeeff00du}};
        // All masses start from the same counter; their streams differ through the key alone.
        counter[i] = cl_uint4{{0u, 0xdecafbadu, 0x19931993u, 0x42424242u}};
    }
    clRandomKey = uploadBuffer(CL_MEM_READ_ONLY, sizeof(cl_uint4) * n, key.data(),
                               "clCreateBuffer (clRandomKey)", "clEnqueueWriteBuffer (clRandomKey)");
    clRandomCounter =
        uploadBuffer(CL_MEM_READ_WRITE, sizeof(cl_uint4) * n, counter.data(),
                     "clCreateBuffer (clRandomCounter)", "clEnqueueWriteBuffer (clRandomCounter)");

    loadProgram(device, "forceRandomGPU.cl");
    forceKernel = createLaunch(device, "getRandomForce", "clCreateKernel", massCount);
    setKernelArgs(forceKernel.kernel, "clSetKernelArg", clRandomKey, clRandomCounter, randomForce,
                  forceBuffer, massCount);
}

void forceRandomGPU::calculateForce() {
    launchKernel(forceKernel, "clEnqueueNDRangeKernel");
}

const char* forceRandomGPU::name() const {
    return "Force Brownian (GPU)";
}

void forceRandomGPU::setupRandomIntegers() {
    // Repeated calls return here, so the generating and writing methods can both call this without
    // checking first.
    if (clRandomIntegers) return;
    const size_t bytes = sizeof(cl_uint4) * massCount;
    // Zeros give the buffer defined contents: writing before any generation yields lines of 0
    // instead of undefined words.
    const std::vector<cl_uint4> zeros(massCount, cl_uint4{});
    clRandomIntegers =
        uploadBuffer(CL_MEM_WRITE_ONLY, bytes, zeros.data(), "clCreateBuffer (clRandomIntegers)",
                     "clEnqueueWriteBuffer (clRandomIntegers)");
    integerKernel.kernel = createKernel("getRandomIntegers", "clCreateKernel (clKernelIntegers)");
    // Both kernels run over the masses, so the size worked out for the force kernel serves here
    // too.
    integerKernel.globalSize = forceKernel.globalSize;
    setKernelArgs(integerKernel.kernel, "clSetKernelArg", clRandomKey, clRandomCounter, clRandomIntegers,
                  massCount);
}

void forceRandomGPU::generateRandomIntegers() {
    // The counters are shared with the force kernel, so drawing integers between evaluations also
    // moves the stream from which later forces are drawn.
    setupRandomIntegers();
    // The force buffer is not touched, so the host copy of the forces stays as it is.
    enqueue(integerKernel, "clEnqueueNDRangeKernel (clKernelIntegers)");
}

bool forceRandomGPU::saveRandomIntegers(const std::string& fileName, bool append) {
    return write_text_file(fileName, append, [this](FILE* file) { return writeRandomIntegers(file); });
}

bool forceRandomGPU::writeRandomIntegers(FILE* file) {
    setupRandomIntegers();
    std::vector<cl_uint4> words(massCount);
    readBuffer(clRandomIntegers, sizeof(cl_uint4) * massCount, words.data(),
               "clEnqueueReadBuffer (clRandomIntegers)");
    bool written = true;
    for (const cl_uint4& w : words)
        for (cl_uint word : w.s)
            written = written && std::fprintf(file, "%d\n", static_cast<int>(word)) > 0;
    return written;
}

/*
 * Turns an OpenCL status code into a fixed text through a single switch over literal numbers. It
 * holds no state and allocates nothing, so it can be called in the middle of handling an error,
 * even after an out-of-memory code, and callers must not free the result.
 */
#include "errorName.h"

const char* errorName(cl_int code) {
    // The codes form two blocks, 0 to -12 and -30 to -62. A number between them, such as -13,
    // matches no case and falls through to the default.
    switch (code) {
        case 0: return "Success!";
        case -1: return "Device not found.";
        case -2: return "Device not available";
        case -3: return "Compiler not available";
        case -4: return "Memory object allocation failure";
        case -5: return "Out of resources";
        case -6: return "Out of host memory";
        case -7: return "Profiling information not available";
        case -8: return "Memory copy overlap";
        case -9: return "Image format mismatch";
        case -10: return "Image format not supported";
        case -11: return "Program build failure";
        case -12: return "Map failure";
        // From here on the codes report a bad argument or object passed to a call, while the block
        // above reports failures met while running or building.
        case -30: return "Invalid value";
        case -31: return "Invalid device type";
        case -32: return "Invalid platform";
        case -33: return "Invalid device";
        case -34: return "Invalid context";
        case -35: return "Invalid queue properties";
        case -36: return "Invalid command queue";
        case -37: return "Invalid host pointer";
        case -38: return "Invalid memory object";
        case -39: return "Invalid image format descriptor";
        case -40: return "Invalid image size";
        case -41: return "Invalid sampler";
        case -42: return "Invalid binary";
        case -43: return "Invalid build options";
        case -44: return "Invalid program";
        case -45: return "Invalid program executable";
        case -46: return "Invalid kernel name";
        case -47: return "Invalid kernel definition";
        case -48: return "Invalid kernel";
        case -49: return "Invalid argument index";
        case -50: return "Invalid argument value";
        case -51: return "Invalid argument size";
        case -52: return "Invalid kernel arguments";
        case -53: return "Invalid work dimension";
        case -54: return "Invalid work group size";
        case -55: return "Invalid work item size";
        case -56: return "Invalid global offset";
        case -57: return "Invalid event wait list";
        case -58: return "Invalid event";
        case -59: return "Invalid operation";
        case -60: return "Invalid OpenGL object";
        case -61: return "Invalid buffer size";
        case -62: return "Invalid mip-map level";
        // Also catches positive values and codes below -62, for example -1001 from the ICD loader
        // when it finds no platform. The number itself is lost here, so a caller that needs it
        // must print it separately.
        default: return "Unknown";
    }
}

// Short English texts for OpenCL status codes, used in every device error message.
#pragma once

#include <CL/cl.h>

// The text for an OpenCL status code; "Unknown" for codes outside the table. Never fails; the
// text lives as long as the program.
const char* errorName(cl_int code);

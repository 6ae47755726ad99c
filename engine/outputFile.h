// Reading back a simulation output file: the positions and time of its last frame.
//
// Layout: "meta collision_scheme <n>", a verbatim copy of the structure file, a line end,
// "MassColors" and one colour per mass, then frames, each an empty line, "Time <t>" and one line
// "x y z" per mass in list order.
#pragma once

#include <cstdio>

#include "model.h"

// Reads `file` from its current position to the end, counts the lines beginning with "Time" and
// moves every mass of `masses` (in list order) to its position in the last frame.
// On success *frame_count is the number of time lines and *last_time the time of the last one
// (0.0 when there is none and the model has no masses); any time, negative ones included, is
// legal. On failure a message starting with "parse_continue: " goes to standard error, the
// result is false, and the masses read so far keep their new positions.
bool parse_continue(FILE* file, mass_node* masses, int* frame_count, double* last_time);

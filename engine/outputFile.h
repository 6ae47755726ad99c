// Reading back a simulation output file: the positions and time of its last frame; and the
// checked writing of the text files the engine appends to (frames, force and random dumps).
//
// Layout: "meta collision_scheme <n>", a verbatim copy of the structure file, a line end,
// "MassColors" and one colour per mass, then frames, each an empty line, "Time <t>" and one line
// "x y z" per mass in list order.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "model.h"

// Reads `file` from its current position to the end, counts the lines beginning with "Time" and
// moves every mass of `masses` (in list order) to its position in the last frame.
// On success *frame_count is the number of time lines and *last_time the time of the last one
// (0.0 when there is none and the model has no masses); any time finite in single precision,
// negative ones included, is legal. The last frame must be whole (its time line and every position line ended by a line
// end) and only white space may follow it; *frames_end, when given, is the offset just after it
// (-1 without frames). On failure a message starting with "parse_continue: " goes to standard
// error, for a damaged frame followed by the number of complete frames before the damage; the
// result is false, and the masses read so far keep their new positions.
bool parse_continue(FILE* file, mass_node* masses, int* frame_count, double* last_time,
                    off_t* frames_end = nullptr);

// Opens fileName for appending (append) or afresh, lets write fill it, then flushes and closes
// it. False, after "ERROR: Unable to open <fileName>." or "ERROR: Could not write <fileName>." on
// standard error and the system's reason on the next line, when the file does not open, write
// returns false, or the flush or close fails.
bool write_text_file(const std::string& fileName, bool append, const std::function<bool(FILE*)>& write);

// The same for a file its caller keeps open (fileName names it in the message): lets write add to
// it and flushes it.
bool write_text_to(FILE* file, const std::string& fileName, const std::function<bool(FILE*)>& write);

// Closes a file written through write_text_to. False after "ERROR: Could not write <fileName>."
// and the reason when the close fails: a network file system may report a failed write only then.
bool close_text_file(FILE* file, const std::string& fileName);

// Writes the whole text to the stream; false on a short write.
bool write_text(FILE* file, const std::string& text);

// Standard output as a text stream with a 128-byte buffer.
//
// The stream is opened at its first write. On a console every line is written
// as soon as it ends; to a file or a pipe the text leaves in whole 128-byte
// blocks, and the rest when FlushOutput is called (at the end of the run, or
// just before the failure report). Failures are recorded in the pending
// failure code; the caller checks them.
#pragma once

#include <cstdint>

#include "fileio/os.h"

void WriteText(const char* text, std::int32_t length);
// Ends the line with carriage return and line feed.
void WriteLineEnd();
// Writes out what the buffer holds.
void FlushOutput();
// The standard output handle, opened if it was not yet; os::kNoHandle (and the
// code 105 recorded) when there is none.
os::Handle StdOutputHandle();

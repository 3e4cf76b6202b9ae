// Lines to stdout and stderr for the sample programs and nfcctl. Any thread may call: one
// lock keeps lines from the main thread and from binder threads whole, and each line is
// flushed at once so that a transcript interleaves in the order things happened.
#pragma once

#include <string>

namespace orvek::nfc_sample {

// Names the program for every complaint, and for every line said when prefixSaid is set.
// Call once, before any other thread runs; `program` must live until the process ends.
void setConsoleProgram(const char* program, bool prefixSaid);

void say(const std::string& line);
void complain(const std::string& line);

}  // namespace orvek::nfc_sample

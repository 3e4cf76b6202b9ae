/*
 * Sends both output streams through one writer under one mutex, so a complaint and a said line
 * never mix; the program name and the prefix flag are set without taking it.
 */
#include "Console.h"

#include <cstdio>
#include <mutex>

namespace orvek::nfc_sample {
namespace {

std::mutex gOutputMutex;
const char* gProgram = "";
bool gPrefixSaid = false;

void writeLine(FILE* to, bool prefixed, const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    if (prefixed) {
        std::fprintf(to, "%s: %s\n", gProgram, line.c_str());
    } else {
        std::fprintf(to, "%s\n", line.c_str());
    }
    std::fflush(to);
}

}  // namespace

void setConsoleProgram(const char* program, bool prefixSaid) {
    // Keeps the pointer and makes no copy.
    gProgram = program;
    gPrefixSaid = prefixSaid;
}

void say(const std::string& line) { writeLine(stdout, gPrefixSaid, line); }

void complain(const std::string& line) { writeLine(stderr, true, line); }

}  // namespace orvek::nfc_sample

// The command line, read once into the settings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/exit_codes.h"
#include "core/settings.h"

// Fills `settings`; returns 0, or the exit code after writing the message
// (the usage text for a malformed command line). --help and --version are
// answered on standard output and set *answered: the run then ends with
// the code returned (0, or that of an output that cannot be written).
int parseCommandLine(int argc, char** argv, Settings& settings, bool* answered = nullptr);

// Sets table[v] = flag for every VLAN of a list such as "0-20,4091";
// returns 0 or the exit code of a malformed list (message written).
int parseVlanFilter(const char* list, uint8_t flag, uint8_t* table);

// Writes the usage text to `stream`.
void writeUsage(std::FILE* stream, const char* program);

// Writes the usage text to standard error; returns its exit code.
int printUsage(const char* program);

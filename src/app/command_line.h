// The command line, read once into the settings.
#pragma once

#include <cstdint>

#include "app/exit_codes.h"
#include "core/settings.h"

// Fills `settings`; returns 0, or the exit code after writing the message
// (the usage text for a malformed command line).
int parseCommandLine(int argc, char** argv, Settings& settings);

// Sets table[v] = flag for every VLAN of a list such as "0-20,4091";
// returns 0 or the exit code of a malformed list (message written).
int parseVlanFilter(const char* list, uint8_t flag, uint8_t* table);

// Writes the usage text to standard error; returns its exit code.
int printUsage(const char* program);

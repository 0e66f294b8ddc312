// The whole program: settings, inputs and outputs built once, then the
// capture file or the receive loop.
#pragma once

// Returns the exit code.
int runSflowdump(int argc, char** argv);

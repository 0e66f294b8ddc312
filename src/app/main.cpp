/*
 * Hands the command line to runSflowdump, whose result becomes the exit status.
 */
#include "app/sflowdump.h"

int main(int argc, char** argv) { return runSflowdump(argc, argv); }

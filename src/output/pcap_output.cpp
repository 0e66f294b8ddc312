#include "output/output.h"

void writePcapFileHeader() {}
void writePcapPacket(const SampleRecord&) {}

#include "output/output.h"

void writeFlowLine(const SampleRecord&) {}
void writeCounterLine(const SampleRecord&) {}

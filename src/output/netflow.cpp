#include "output/output.h"

void openNetFlowSocket() {}
void sendNetFlowRecord(const SampleRecord&) {}

#include "flow/records.h"

void resetHttpLogState() {}
void writeHttpLogLine() {}

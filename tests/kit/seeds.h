// Test kit: the fuzz targets' seed corpus, made by the seed maker built
// with the tests, as one capture file.
#pragma once

#include <string>

// The fuzz seeds (bare datagrams), all in one capture file.
std::string seedCapture();

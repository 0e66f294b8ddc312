// libmicrohttpd, loaded when -M starts the endpoint rather than linked: a
// run without -M does not map the server and the GnuTLS libraries it
// brings (about 3 MB of resident pages).
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>

// The server functions the endpoint calls, each under its own name.
#define SFLOWDUMP_MICROHTTPD_FUNCTIONS(X) \
  X(MHD_start_daemon)                     \
  X(MHD_stop_daemon)                      \
  X(MHD_create_response_from_buffer)      \
  X(MHD_add_response_header)              \
  X(MHD_queue_response)                   \
  X(MHD_destroy_response)

struct MicrohttpdLibrary {
#define SFLOWDUMP_MICROHTTPD_POINTER(name) decltype(&::name) name = nullptr;
  SFLOWDUMP_MICROHTTPD_FUNCTIONS(SFLOWDUMP_MICROHTTPD_POINTER)
#undef SFLOWDUMP_MICROHTTPD_POINTER

  // The soname of the library the build was compiled against.
  static constexpr const char* kSoname = "libmicrohttpd.so.12";

  // The library under `soname` with every function found, or null with
  // the reason in *error. The library stays loaded for the process.
  static std::unique_ptr<const MicrohttpdLibrary> load(std::string* error, const char* soname = kSoname);
};

/*
 * Fills a table of function pointers from the shared library at run time, giving up with a message
 * at the first function that cannot be found.
 */
#include "metrics/microhttpd_library.h"

#include <dlfcn.h>

std::unique_ptr<const MicrohttpdLibrary> MicrohttpdLibrary::load(std::string* error, const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *error = std::string("-M needs libmicrohttpd: cannot load ") + soname + " (install libmicrohttpd12): " +
             (reason ? reason : "not found");
    return nullptr;
  }
  auto library = std::make_unique<MicrohttpdLibrary>();
// Expanded once per listed function. decltype takes each pointer's type from the library's header,
// and the return inside the macro leaves load() itself.
#define SFLOWDUMP_MICROHTTPD_LOOKUP(name)                                                       \
  library->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                   \
  if (!library->name) {                                                                        \
    *error = std::string("-M: ") + soname + " has no " #name ": an incompatible version"; \
    return nullptr;                                                                            \
  }
  SFLOWDUMP_MICROHTTPD_FUNCTIONS(SFLOWDUMP_MICROHTTPD_LOOKUP)
#undef SFLOWDUMP_MICROHTTPD_LOOKUP
  return library;
}

#include "output/transport/rdkafka_library.h"

#include <dlfcn.h>

namespace {

// The soname of the library the build was compiled against.
constexpr const char* kSoname = "librdkafka.so.1";

}  // namespace

std::unique_ptr<const RdKafkaLibrary> RdKafkaLibrary::load(std::string* error) {
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *error = std::string("kafka: cannot load ") + kSoname + ": " + (reason ? reason : "not found");
    return nullptr;
  }
  auto library = std::make_unique<RdKafkaLibrary>();
#define SFLOWDUMP_RDKAFKA_LOOKUP(name)                                                    \
  library->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));              \
  if (!library->name) {                                                                   \
    *error = std::string("kafka: ") + kSoname + " has no " #name ": an incompatible version"; \
    return nullptr;                                                                       \
  }
  SFLOWDUMP_RDKAFKA_FUNCTIONS(SFLOWDUMP_RDKAFKA_LOOKUP)
#undef SFLOWDUMP_RDKAFKA_LOOKUP
  return library;
}

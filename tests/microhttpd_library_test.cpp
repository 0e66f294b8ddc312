// The loader of libmicrohttpd that -M uses: the installed library with
// every function, and the reasons given when a library cannot serve.
#include <gtest/gtest.h>

#include <string>

#include "metrics/microhttpd_library.h"

TEST(MicrohttpdLibrary, LoadsEveryFunctionOfTheInstalledLibrary) {
  std::string error;
  auto library = MicrohttpdLibrary::load(&error);
  ASSERT_NE(library, nullptr) << error;
#define SFLOWDUMP_EXPECT_FOUND(name) EXPECT_NE(library->name, nullptr) << #name;
  SFLOWDUMP_MICROHTTPD_FUNCTIONS(SFLOWDUMP_EXPECT_FOUND)
#undef SFLOWDUMP_EXPECT_FOUND
}

TEST(MicrohttpdLibrary, RefusesALibraryThatCannotServe) {
  struct Case {
    const char* soname;
    std::string errorStart;
  };
  const Case cases[] = {
      // Not installed: the package to install is named.
      {"libmicrohttpd.so.999",
       "-M needs libmicrohttpd: cannot load libmicrohttpd.so.999 (install libmicrohttpd12): "},
      // Loaded, but without the server's functions.
      {"libm.so.6", "-M: libm.so.6 has no MHD_start_daemon: an incompatible version"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(MicrohttpdLibrary::load(&error, c.soname), nullptr) << c.soname;
    EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart) << error;
  }
}

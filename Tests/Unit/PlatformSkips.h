// What a test cannot check on Windows under wine, said in its skip
// message: SKIP_ON_WINDOWS(reason) ends the running test there as skipped,
// and does nothing elsewhere. Used in the test body itself, as GTEST_SKIP.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#  define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#  define SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif

namespace SkipReason
{
  constexpr const char* removingTheWorkingDirectory =
    "removing the working directory: Windows refuses to remove a folder that a process works in";
  constexpr const char* symbolicLinks =
    "symbolic links: wine cannot make them, and Windows lets only administrators or developer mode make them";
  constexpr const char* filePermissions =
    "file permissions: on Windows the file takes its folder's inherited permissions, and wine keeps none";
  constexpr const char* fifos = "FIFOs: Windows has none in the file system";
  constexpr const char* renamingOverAnOpenFile =
    "renaming over a file that is open: wine refuses it, where Windows allows it with delete sharing";
  constexpr const char* removingAnOpenFile =
    "a new file under the name of a removed one that is still open: wine keeps the old file under the name "
    "until it is closed";
}

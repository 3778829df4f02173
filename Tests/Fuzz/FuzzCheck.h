// Invariant checks of the fuzz targets: a broken one ends the process, so
// that the fuzzer keeps the input and the corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void FuzzCheck(bool holds, const std::string& what)
{
  if (!holds)
  {
    std::fprintf(stderr, "Invariant broken: %s\n", what.c_str());
    std::abort();
  }
}

// make-bench-store DIR STUDIES INSTANCES_PER_STUDY SIDE: a synthetic store
// for the HTTP benchmarks.
#include "BenchStoreWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Exits with 2 when the arguments are unusable and with 1 when the store could not be written, so
// a calling script can tell them apart.
int main(int argc, char** argv)
{
  if (argc != 5)
  {
    std::fprintf(stderr, "usage: make-bench-store DIR STUDIES INSTANCES_PER_STUDY SIDE\n");
    return 2;
  }
  BenchStoreShape shape;
  shape.studies = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  shape.instancesPerStudy = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  shape.side = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  // strtoul gives 0 for text without a leading number, so this test also rejects a word such as
  // abc.
  if (shape.studies == 0 || shape.instancesPerStudy == 0 || shape.side == 0 || shape.side > 8192)
  {
    std::fprintf(stderr, "make-bench-store: counts must be positive and SIDE at most 8192\n");
    return 2;
  }
  std::string error;
  if (!WriteBenchStore(argv[1], shape, error))
  {
    std::fprintf(stderr, "make-bench-store: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

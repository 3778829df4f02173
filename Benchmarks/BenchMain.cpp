// The benchmarks' main: Google Benchmark's, after one allocator setting.
//
// Freed blocks of a few megabytes would otherwise go back to the kernel at
// once, and every request would pay for fresh zeroed pages; that measures the
// allocator's trimming, not the code. Blocks above 32 MB are still mapped
// and unmapped each time, for the code and its floor alike.
#include <benchmark/benchmark.h>

#include <malloc.h>

int main(int argc, char** argv)
{
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
  {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

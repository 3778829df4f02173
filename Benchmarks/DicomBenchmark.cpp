// The DICOM answer: one request for a 1 MB and a 50 MB file against a plain
// copy of the same bytes, and the heap one request holds at its peak.
#include "HeapCounter.h"
#include "PluginBench.h"

#include "KelvaneCPlugin.h"

#include <benchmark/benchmark.h>

namespace
{
  const size_t megabyte = 1024 * 1024;

  // The arguments are megabytes; the benchmarks multiply them by megabyte to get the file size.
  void SetSizes(benchmark::internal::Benchmark* b)
  {
    b->Arg(1)->Arg(50);
  }

  // The bytes are a fixed scrambled pattern, not a DICOM dataset: byte 0 is 0 and byte 1 is
  // 2654435761 >> 13 cut to eight bits, 187. This serves because the file is only carried through,
  // and its size is what gets checked.
  std::string MakeFile(size_t size)
  {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
    {
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    return bytes;
  }

  // Makes one request under the heap counters first, then times further requests in the loop. The
  // memory figures therefore describe a single request however many iterations run.
  void Plugin(benchmark::State& state)
  {
    const size_t size = static_cast<size_t>(state.range(0)) * megabyte;
    BenchStore store(1);
    store.SetDicom(MakeFile(size));
    PluginSession session(store);

    // The peak of one request, beyond what was held before it.
    const size_t before = HeapCounter::Current();
    // These baselines are read once the store and session exist, so the host's own copy of the
    // file is not charged to the request.
    const size_t allocatedBefore = HeapCounter::Allocated();
    HeapCounter::ResetPeak();
    const int32_t result = session.Request("application/dicom");
    const double peak = static_cast<double>(HeapCounter::Peak() - before);
    const double allocated = static_cast<double>(HeapCounter::Allocated() - allocatedBefore);
    // An answer of the wrong length would make the figures per size meaningless, so it fails the
    // run as a refused request does.
    if (result != 0 || session.LastAnswer().body.size() != size)
    {
      state.SkipWithError("the plugin did not answer the file");
      return;
    }

    for (auto _ : state)
    {
      if (session.Request("application/dicom") != 0)
      {
        state.SkipWithError("the plugin refused the request");
        break;
      }
    }
    state.counters["peak_heap_MB"] = peak / megabyte;
    state.counters["peak_per_size"] = peak / static_cast<double>(size);
    state.counters["allocated_per_size"] = allocated / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  }

  // The service calls a request cannot do without, made directly: the
  // walk's GETs, the file fetched and answered straight from the host's
  // block. What the plugin adds to this is its own cost.
  int32_t InterfaceOnly(BenchStore& store)
  {
    LeanHost& host = store.Host();
    KelvanePluginContext* context = host.Context();
    for (const std::string& uri : store.FetchedUris())
    {
      KelvanePluginMemoryBuffer buffer;
      if (KelvanePluginRestApiGet(context, &buffer, uri.c_str()) != 0)
      {
        return -1;
      }
      KelvanePluginFreeMemoryBuffer(context, &buffer);
    }
    KelvanePluginMemoryBuffer file;
    if (KelvanePluginGetDicomForInstance(context, &file, store.Target().instanceId.c_str()) != 0)
    {
      return -1;
    }
    // LeanHost casts the output handle straight back to a LeanAnswer, so the address of a local
    // one will do. The host's block and the answer's copy are both held here, which puts this
    // floor's peak at about twice the file size: some 100 MB for the 50 MB file.
    LeanAnswer answer;
    KelvanePluginAnswerBuffer(context, reinterpret_cast<KelvanePluginRestOutput*>(&answer),
                              static_cast<const char*>(file.data), file.size, "application/dicom");
    // The host copies the bytes into the answer during the call, so the block can be released
    // straight after it.
    KelvanePluginFreeMemoryBuffer(context, &file);
    return 0;
  }

  void InterfaceFloor(benchmark::State& state)
  {
    const size_t size = static_cast<size_t>(state.range(0)) * megabyte;
    BenchStore store(1);
    store.SetDicom(MakeFile(size));

    // Same order of readings as in Plugin, so that the counters of the two can be compared
    // directly.
    const size_t before = HeapCounter::Current();
    const size_t allocatedBefore = HeapCounter::Allocated();
    HeapCounter::ResetPeak();
    const int32_t result = InterfaceOnly(store);
    const double peak = static_cast<double>(HeapCounter::Peak() - before);
    const double allocated = static_cast<double>(HeapCounter::Allocated() - allocatedBefore);
    if (result != 0)
    {
      state.SkipWithError("a service call failed");
      return;
    }

    for (auto _ : state)
    {
      InterfaceOnly(store);
    }
    state.counters["peak_heap_MB"] = peak / megabyte;
    state.counters["peak_per_size"] = peak / static_cast<double>(size);
    state.counters["allocated_per_size"] = allocated / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  }

  void CopyFloor(benchmark::State& state)
  {
    const size_t size = static_cast<size_t>(state.range(0)) * megabyte;
    const std::string file = MakeFile(size);
    for (auto _ : state)
    {
      // The copy is made and destroyed in each pass, so allocation is timed with it. The two calls
      // below keep the compiler from dropping a copy nobody reads.
      std::string copy(file);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  }
}

// The three share their sizes, so rows such as dicom/plugin/50 and dicom/copy/50 can be set side
// by side.
BENCHMARK(Plugin)->Name("dicom/plugin")->Apply(SetSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(InterfaceFloor)->Name("dicom/interface")->Apply(SetSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyFloor)->Name("dicom/copy")->Apply(SetSizes)->Unit(benchmark::kMicrosecond);



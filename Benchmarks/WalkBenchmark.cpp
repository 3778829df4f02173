// The walk through the store: one WADO request for the object of the last
// study, against a floor that only parses the documents the walk fetches.
#include "PluginBench.h"

#include "KelvaneCPlugin.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <memory>

namespace
{
  void SetStudyCounts(benchmark::internal::Benchmark* b)
  {
    for (int studies : {1, 10, 100, 1000})
    {
      b->Arg(studies);
    }
  }

  void PerStudy(benchmark::State& state)
  {
    // The walk reads the study list, every study, then one series and one instance: 10 studies
    // make 13 documents.
    state.counters["documents"] = static_cast<double>(state.range(0) + 3);
    // The inverted rate is elapsed time divided by iterations times studies. PerStudy therefore
    // has to run after the timed loop, when the iteration count is final.
    state.counters["us_per_study"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

  void Plugin(benchmark::State& state)
  {
    // Building the store and starting the plugin stay outside the timed loop, so the figures cover
    // requests alone.
    BenchStore store(static_cast<size_t>(state.range(0)));
    store.SetDicom(std::string(132, 'D'));
    PluginSession session(store);
    for (auto _ : state)
    {
      if (session.Request("application/dicom") != 0)
      {
        state.SkipWithError("the plugin refused the request");
        break;
      }
    }
    PerStudy(state);
  }

  void ParseFloor(benchmark::State& state)
  {
    BenchStore store(static_cast<size_t>(state.range(0)));
    const std::vector<std::string>& documents = store.FetchedDocuments();
    for (auto _ : state)
    {
      for (const std::string& document : documents)
      {
        Json::Value root;
        Json::Reader reader;
        // The false stops the reader from collecting comments. Root and reader are fresh for each
        // document, so building and destroying the tree are both timed.
        if (!reader.parse(document, root, false))
        {
          state.SkipWithError("a document did not parse");
        }
        benchmark::DoNotOptimize(root);
      }
    }
    PerStudy(state);
  }

  // What the interface itself costs: the same GETs through the host,
  // each block given back, nothing parsed.
  void FetchFloor(benchmark::State& state)
  {
    BenchStore store(static_cast<size_t>(state.range(0)));
    KelvanePluginContext* context = store.Host().Context();
    const std::vector<std::string>& uris = store.FetchedUris();
    for (auto _ : state)
    {
      for (const std::string& uri : uris)
      {
        KelvanePluginMemoryBuffer buffer;
        if (KelvanePluginRestApiGet(context, &buffer, uri.c_str()) != 0)
        {
          state.SkipWithError("a fetch failed");
          break;
        }
        benchmark::DoNotOptimize(buffer.data);
        // Released inside the loop, so the cost of giving memory back is counted and repeated
        // iterations do not pile up buffers.
        KelvanePluginFreeMemoryBuffer(context, &buffer);
      }
    }
    PerStudy(state);
  }
}

// All three take the same study counts, so their rows compare size by size, and the shared walk/
// prefix lets one filter select them.
BENCHMARK(Plugin)->Name("walk/plugin")->Apply(SetStudyCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseFloor)->Name("walk/floor")->Apply(SetStudyCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(FetchFloor)->Name("walk/fetch")->Apply(SetStudyCounts)->Unit(benchmark::kMicrosecond);



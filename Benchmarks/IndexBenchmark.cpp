// Host start: indexing a store of 10,000 small DICOM files, against a loop
// that only reads the same files' headers with DCMTK.
#include "BenchStoreWriter.h"
#include "Store/DicomStore.h"
#include "Store/DicomToolkit.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{
  // Has to be a multiple of the 100 studies below: the division gives 100 files each, and
  // HostIndex expects exactly this total.
  const unsigned fileCount = 10000;

  // The store, written once per run and removed at exit.
  class Store
  {
  public:
    Store()
    {
      // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
      // then holds the real name.
      std::string pattern = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
      if (mkdtemp(&pattern[0]) == nullptr)
      {
        throw std::runtime_error("cannot make a temporary directory");
      }
      directory_ = pattern;
      BenchStoreShape shape;
      shape.studies = 100;
      shape.instancesPerStudy = fileCount / shape.studies;
      // At 16 by 16 pixels of two bytes, a file carries only 512 bytes of pixel data.
      shape.side = 16;
      std::string error;
      if (!WriteBenchStore(directory_, shape, error))
      {
        throw std::runtime_error(error);
      }
      for (const auto& entry : fs::recursive_directory_iterator(directory_))
      {
        if (entry.is_regular_file())
        {
          paths_.push_back(entry.path().string());
        }
      }
      // Directory iteration has no specified order; sorting gives the header loops the same
      // sequence every time.
      std::sort(paths_.begin(), paths_.end());
    }

    ~Store()
    {
      // With an error code remove_all reports failure without throwing, which a destructor must
      // not do.
      std::error_code code;
      fs::remove_all(directory_, code);
    }

    const std::string& Directory() const { return directory_; }
    const std::vector<std::string>& Paths() const { return paths_; }

  private:
    std::string directory_;
    std::vector<std::string> paths_;
  };

  // Both statics are set up on the first call, in this order, so the toolkit is started before
  // DCMTK writes any file. The benchmarks call this ahead of their timed loops, which keeps the
  // writing of the store out of the results.
  const Store& TheStore()
  {
    // The toolkit set up as the host sets it up, for the host and the floor alike.
    static const bool started = (StartDicomToolkit(), true);
    (void)started;
    static const Store store;
    return store;
  }

  // Call it after the loop, when the iteration count is final. The rate is files per second and
  // the inversion turns it into seconds per file: 2 iterations in 4 s are 20000 files, 5000 per
  // second, so 0.0002 s or 200 microseconds each.
  void PerFile(benchmark::State& state)
  {
    state.counters["us_per_file"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * fileCount,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

  void HostIndex(benchmark::State& state)
  {
    const Store& store = TheStore();
    for (auto _ : state)
    {
      // A new index in each pass makes every pass start from nothing; destroying it is timed too.
      DicomStore index;
      std::string error;
      // The count is compared as well, so an index that left files out cannot pass for a fast one.
      if (!index.Index(store.Directory(), error) || index.GetInstanceCount() != fileCount)
      {
        state.SkipWithError("the store was not indexed whole");
        break;
      }
    }
    PerFile(state);
  }

  // The host's own header reading alone, without the index around it.
  void HostHeaders(benchmark::State& state)
  {
    const Store& store = TheStore();
    for (auto _ : state)
    {
      for (const std::string& path : store.Paths())
      {
        DicomHeader header;
        std::string reason;
        if (!ReadDicomHeader(path, header, reason))
        {
          state.SkipWithError("a header did not read");
          break;
        }
      }
    }
    PerFile(state);
  }

  // Parses each file with DCMTK up to the pixel data and keeps nothing, detecting the transfer
  // syntax and the presence of a file header from the file itself.
  void HeaderFloor(benchmark::State& state)
  {
    const Store& store = TheStore();
    for (auto _ : state)
    {
      for (const std::string& path : store.Paths())
      {
        DcmFileFormat file;
        if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                  ERM_autoDetect, DCM_PixelData).bad())
        {
          state.SkipWithError("a header did not read");
          break;
        }
      }
    }
    PerFile(state);
  }
}

// Wall-clock time also covers waiting for the disk, which CPU time would leave out, and the
// per-file rate is then based on it.
BENCHMARK(HostIndex)->Name("index/host")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostHeaders)->Name("index/host_headers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HeaderFloor)->Name("index/floor")->Unit(benchmark::kMillisecond)->UseRealTime();

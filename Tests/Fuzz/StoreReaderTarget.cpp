// The development host's store reader on one file of arbitrary bytes: the
// file is indexed as one instance or skipped, never a crash.
#include "FuzzCheck.h"
#include "Store/DicomStore.h"
#include "Store/DicomToolkit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
  // Filled once by LLVMFuzzerInitialize and read for each input after that. It stands at namespace
  // scope because the exit handler is a lambda without captures and could not reach a local
  // variable.
  std::string storeDirectory;
}


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  std::string pattern = (std::filesystem::temp_directory_path() / "store-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer;
  // afterwards pattern holds the real directory name.
  FuzzCheck(::mkdtemp(&pattern[0]) != nullptr, "cannot make a store directory");
  storeDirectory = pattern;
  // The error_code overload reports a failed removal instead of throwing, as an exception leaving
  // an exit handler would terminate the process.
  std::atexit([] { std::error_code code; std::filesystem::remove_all(storeDirectory, code); });
  StartDicomToolkit();
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  {
    // The inner block closes the stream, and so flushes it, before Index reads the directory.
    // Truncation matters because the name is reused: after an input of 500 bytes, one of 20 must
    // not keep the old tail.
    std::ofstream file(storeDirectory + "/input.dcm", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FuzzCheck(file.good(), "cannot write the input file");
  }

  DicomStore store;
  std::string error;
  FuzzCheck(store.Index(storeDirectory, error), "the store was refused: " + error);
  // The directory holds exactly one file, so the counts must be 1 + 0 or 0 + 1.
  FuzzCheck(store.GetInstanceCount() + store.GetSkippedCount() == 1, "the file was neither indexed nor skipped");
  if (store.GetInstanceCount() == 1)
  {
    FuzzCheck(store.GetStudyCount() == 1 && store.GetSeriesCount() == 1, "an instance outside one study and series");
    // Walks down by the identifiers the store itself hands out, so that a record which is counted
    // but not reachable from its parent is noticed.
    const StudyRecord* study = store.FindStudy(store.GetStudyIds().at(0));
    FuzzCheck(study != nullptr && study->seriesIds.size() == 1, "the study lost its series");
    const SeriesRecord* series = store.FindSeries(study->seriesIds[0]);
    FuzzCheck(series != nullptr && series->instanceIds.size() == 1, "the series lost its instance");
    FuzzCheck(store.FindInstance(series->instanceIds[0]) != nullptr, "the instance cannot be found");
  }
  return 0;
}

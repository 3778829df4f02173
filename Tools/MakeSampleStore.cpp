// make-sample-store OUTPUT_DIR: writes the synthetic sample store and prints
// one line per file, then a table of the UIDs it holds.
#include "SampleCatalog.h"
#include "SampleWriter.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace
{
  namespace fs = std::filesystem;

  void PrintUsage(std::ostream& stream)
  {
    stream << "Usage: make-sample-store OUTPUT_DIR\n"
              "Writes a small synthetic DICOM store into OUTPUT_DIR (created if missing).\n"
              "The same files, byte for byte, on every run.\n";
  }

  // The switch has no default, and the empty string after it is reached only by a value outside
  // the enumerators.
  const char* KindText(SampleKind kind)
  {
    switch (kind)
    {
      case SampleKind::Ct16:
        return "16-bit MONOCHROME2";
      case SampleKind::Grey8:
        return "8-bit MONOCHROME2";
      case SampleKind::Rgb8:
        return "8-bit RGB";
      case SampleKind::Mono1:
        return "16-bit MONOCHROME1";
      case SampleKind::TextReport:
        return "no pixel data";
    }
    return "";
  }

  void PrintSummary(const std::vector<SampleStudy>& catalog)
  {
    std::cout << "\nLevel     UID                                                 Details\n";
    for (const auto& study : catalog)
    {
      std::cout << "Study     " << study.studyInstanceUID << "  " << study.patientName << ", "
                << study.patientID << ", " << study.studyDate << ", " << study.description << "\n";
      for (const auto& series : study.series)
      {
        std::cout << "  Series  " << series.seriesInstanceUID << "  #" << series.seriesNumber
                  << " " << series.modality << ", " << series.description << " ("
                  << KindText(series.kind) << ")\n";
        for (const auto& instance : series.instances)
        {
          std::cout << "    Object " << instance.sopInstanceUID << "  #" << instance.instanceNumber
                    << " " << instance.fileName;
          // A text report carries 0 for columns and rows, so its size is left out instead of being
          // printed as 0x0.
          if (series.kind != SampleKind::TextReport)
          {
            std::cout << ", " << instance.columns << "x" << instance.rows;
          }
          std::cout << "\n";
        }
      }
    }
  }

  // Leaves the disk as it was before a failed run.
  void RemoveWritten(const std::vector<fs::path>& written, const fs::path& createdDirectory)
  {
    // The error_code overloads keep the clean-up from throwing, so one file that cannot be deleted
    // does not stop the rest from being tried.
    std::error_code ignored;
    for (const auto& path : written)
    {
      fs::remove(path, ignored);
    }
    if (!createdDirectory.empty())
    {
      // Must follow the loop above, because fs::remove deletes a directory only when it is empty.
      // A directory that still holds something stays.
      fs::remove(createdDirectory, ignored);
    }
  }

  // Returns the exit code for main: 0 when all files are written, 1 after the first failure. Files
  // are written in catalog order straight into the directory, without subfolders.
  int WriteStore(const fs::path& directory)
  {
    std::error_code error;
    fs::path createdDirectory;
    if (fs::exists(directory, error))
    {
      if (!fs::is_directory(directory, error))
      {
        std::cerr << "make-sample-store: " << directory.string() << " exists and is not a directory\n";
        return 1;
      }
    }
    else
    {
      if (!fs::create_directories(directory, error))
      {
        std::cerr << "make-sample-store: cannot create " << directory.string() << ": "
                  << error.message() << "\n";
        return 1;
      }
      // Set only when this run made the directory. It stays empty for one that was already there,
      // which RemoveWritten then leaves in place.
      createdDirectory = directory;
    }

    const std::vector<SampleStudy> catalog = BuildSampleCatalog();
    std::vector<fs::path> written;
    for (const auto& study : catalog)
    {
      for (const auto& series : study.series)
      {
        for (const auto& instance : series.instances)
        {
          const fs::path path = directory / instance.fileName;
          std::string failure;
          // On failure this path is not yet in the list. WriteSampleFile itself deletes what a
          // failed save left behind.
          if (!WriteSampleFile(study, series, instance, path.string(), failure))
          {
            std::cerr << "make-sample-store: " << failure << "\n";
            RemoveWritten(written, createdDirectory);
            if (!written.empty())
            {
              std::cerr << "make-sample-store: removed the " << written.size()
                        << " files written before the failure\n";
            }
            return 1;
          }
          // Added only after a successful write, so the list holds just the finished files that a
          // later failure has to take back.
          written.push_back(path);
          std::cout << "wrote " << path.string() << "\n";
        }
      }
    }

    PrintSummary(catalog);
    return 0;
  }
}

int main(int argc, char* argv[])
{
  // Help that was asked for goes to standard output with code 0. Misuse prints the same text to
  // standard error with code 2, so scripts can tell the two apart.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
  {
    PrintUsage(std::cout);
    return 0;
  }
  // The count is tested first, so argv[1] is not read when there is no argument.
  if (argc != 2 || std::string(argv[1]).empty())
  {
    std::cerr << "make-sample-store: expected exactly one argument, the output directory\n";
    PrintUsage(std::cerr);
    return 2;
  }
  // A mistyped option is not taken for a directory name. A directory whose name starts with a dash
  // can still be given as ./-name.
  if (argv[1][0] == '-')
  {
    std::cerr << "make-sample-store: unknown option " << argv[1] << "\n";
    PrintUsage(std::cerr);
    return 2;
  }

  // The filesystem checks report through error codes, but building paths, strings and vectors can
  // still throw. Such an exception ends as a message and code 1.
  try
  {
    return WriteStore(argv[1]);
  }
  catch (const std::exception& e)
  {
    std::cerr << "make-sample-store: " << e.what() << "\n";
    return 1;
  }
}

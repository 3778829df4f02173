// The de-identified copy against a plain parse and write of the same object
// with the same parser and writer: what the profile's walk, the derived UIDs
// and the added attributes cost. A 512 x 512 CT with 400 references.
#include "BenchCtSlice.h"
#include "Dataset/Deidentifier.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
  // Builds the input once per run: identifying attributes at the top level, a private block, and
  // 400 sequence items that each hold a UID and an institution name, so the work reaches into
  // nested items too.
  std::string MakeObject()
  {
    DcmFileFormat file;
    DcmDataset& d = *file.getDataset();
    d.putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.2.1125.9");
    d.putAndInsertString(DCM_PatientName, "Doe^Jane");
    d.putAndInsertString(DCM_PatientID, "P-1234");
    d.putAndInsertString(DCM_PatientBirthDate, "19700101");
    d.putAndInsertString(DCM_InstitutionName, "General Hospital");
    d.putAndInsertString(DCM_StudyDate, "20240102");
    d.putAndInsertString(DCM_SeriesDescription, "Head");
    // Element 0010 reserves block 10 of group 0009 for its creator, which is what makes 1001 an
    // element of that creator.
    d.putAndInsertString(DcmTag(DcmTagKey(0x0009, 0x0010), EVR_LO), "ACME");
    d.putAndInsertString(DcmTag(DcmTagKey(0x0009, 0x1001), EVR_LO), "private");
    for (int i = 0; i < 400; i++)
    {
      DcmItem* item = nullptr;
      // Item number -2 appends a new item; a fixed number would return the same item again and
      // leave a single reference.
      d.findOrCreateSequenceItem(DCM_ReferencedImageEvidenceSequence, item, -2);
      const std::string uid = "1.2.826.0.1.3680043.2.1125.1.1." + std::to_string(i);
      item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
      item->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid.c_str());
      item->putAndInsertString(DCM_InstitutionName, "General Hospital");
    }
    std::vector<Uint16> pixels(BenchCtSide * BenchCtSide);
    for (size_t i = 0; i < pixels.size(); i++)
    {
      // Keeps bits 20 to 31 of the product, a repeatable scatter over 12 bits: i = 1 gives 2531
      // and i = 2 gives 966.
      pixels[i] = static_cast<Uint16>((i * 2654435761u) >> 20 & 0x0FFF);
    }
    PutBenchCtSlice(d, pixels);
    file.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, UID_LittleEndianExplicitTransferSyntax);
    std::string bytes, problem;
    file.validateMetaInfo(EXS_LittleEndianExplicit);
    WriteDicomFile(file, bytes, problem);
    return bytes;
  }

  // Both benchmarks share this loop, so their difference is the cost of Deidentify alone. The file
  // is parsed afresh in each iteration because Deidentify changes it in place.
  void Run(benchmark::State& state, bool deidentify)
  {
    const std::string object = MakeObject();
    for (auto _ : state)
    {
      DcmFileFormat file;
      std::string problem, answer;
      if (!ParseDicom(file, object.data(), object.size(), problem))
      {
        state.SkipWithError(problem.c_str());
        // SkipWithError does not leave the loop by itself.
        break;
      }
      if (deidentify)
      {
        Deidentify(file);
      }
      if (!WriteDicomFile(file, answer, problem))
      {
        state.SkipWithError(problem.c_str());
        break;
      }
      benchmark::DoNotOptimize(answer.data());
    }
    // Counts input bytes, not answer bytes, so both throughputs have the same base even though the
    // de-identified answer differs in size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * object.size()));
  }

  void Plugin(benchmark::State& state)
  {
    Run(state, true);
  }

  void Floor(benchmark::State& state)
  {
    Run(state, false);
  }
}

BENCHMARK(Plugin)->Name("deidentify/plugin")->Unit(benchmark::kMicrosecond);
BENCHMARK(Floor)->Name("deidentify/floor")->Unit(benchmark::kMicrosecond);

// The de-identifier against the fake host. The input is the stored object's
// bytes. Every input must end in one DICOM answer that DCMTK reads back with
// no private attribute at its top level, or in a refusal with one error line,
// with every host block given back.
#include "FakeHost.h"
#include "FuzzCheck.h"
#include "FuzzEnding.h"
#include "FuzzLogger.h"

#include "Dataset/Deidentifier.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <string>
#include <vector>


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  SilenceDcmtkLogger();
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string dicom(reinterpret_cast<const char*>(data), size);

  FakeHost host;
  host.SetDicom("i1", dicom);
  FuzzCheck(KelvanePluginInitialize(host.Context()) == 0, "initialisation failed");
  host.ClearCalls();

  KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
  const int32_t result = RunAnswer(host, [&] { return AnswerDeidentified(output, "i1"); });
  const std::vector<Answer> answers = host.Answers();
  for (const Answer& answer : answers)
  {
    FuzzCheck(answer.mimeType == "application/dicom", "answer of type " + answer.mimeType);
    DcmFileFormat file;
    std::string problem;
    FuzzCheck(ParseDicom(file, answer.body.data(), answer.body.size(), problem), "an answer DCMTK cannot read: " + problem);
    DcmDataset& dataset = *file.getDataset();
    for (unsigned long i = 0; i < dataset.card(); i++)
    {
      FuzzCheck((dataset.getElement(i)->getTag().getGroup() & 1) == 0, "a private attribute in the answer");
    }
  }
  CheckLogsAndFinalize(host, result, answers.size());
  return 0;
}

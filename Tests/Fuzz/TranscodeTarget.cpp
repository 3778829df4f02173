// The transcoder against the fake host. The input is one byte that picks the
// asked transfer syntax, then the stored object's bytes. Every input must end
// in one DICOM answer that DCMTK reads back, whose meta header names the asked
// syntax (or the stored one), or in a refusal with one error line, with
// every host block given back.
#include "FakeHost.h"
#include "FuzzCheck.h"
#include "FuzzEnding.h"
#include "FuzzInput.h"
#include "FuzzLogger.h"

#include "Dataset/TranscodedAnswer.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <string>
#include <vector>

namespace
{
  const char* const asked[] = { "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1.99",
                                "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80",
                                "1.2.840.10008.1.2.4.50", "*" };
}


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  SilenceDcmtkLogger();
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzInput input(data, size);
  const std::string syntax = asked[input.Byte() % (sizeof(asked) / sizeof(asked[0]))];
  const size_t header = size < 1 ? size : 1;
  const std::string dicom(reinterpret_cast<const char*>(data) + header, size - header);

  FakeHost host;
  host.SetDicom("i1", dicom);
  FuzzCheck(KelvanePluginInitialize(host.Context()) == 0, "initialisation failed");
  host.ClearCalls();

  KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
  const int32_t result = RunAnswer(host, [&] { return AnswerTranscoded(output, "i1", { syntax }, false); });
  const std::vector<Answer> answers = host.Answers();
  for (const Answer& answer : answers)
  {
    FuzzCheck(answer.mimeType == "application/dicom", "answer of type " + answer.mimeType);
    if (answer.body == dicom)
    {
      continue;  // the stored bytes, as stored
    }
    DcmFileFormat file;
    std::string problem;
    FuzzCheck(ParseDicom(file, answer.body.data(), answer.body.size(), problem),
              "an answer DCMTK cannot read: " + problem);
    OFString named;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, named);
    FuzzCheck(syntax == "*" || syntax == named.c_str(), "an answer in " + std::string(named.c_str()));
  }
  CheckLogsAndFinalize(host, result, answers.size());
  return 0;
}

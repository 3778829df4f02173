// The structured report renderer against the fake host. The input's first
// byte picks the type (even: text/html, odd: text/plain); the rest is the
// stored object's bytes. Every input must end in one UTF-8 answer of that
// type with no script and no link to DCMTK's CGI, or in a refusal with one
// error line, with every host block given back.
#include "FakeHost.h"
#include "FuzzCheck.h"
#include "FuzzEnding.h"

#include "Dataset/ReportText.h"
#include "Dataset/StructuredReport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <string>
#include <vector>


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // This program is its own host: DCMTK's warnings about each input would
  // drown the fuzzer's output.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const std::string type = (data[0] & 1) == 0 ? "text/html" : "text/plain";
  const std::string dicom(reinterpret_cast<const char*>(data) + 1, size - 1);

  FakeHost host;
  host.SetDicom("i1", dicom);
  FuzzCheck(KelvanePluginInitialize(host.Context()) == 0, "initialisation failed");
  host.ClearCalls();

  KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
  const int32_t result = RunAnswer(host, [&] { return AnswerReport(output, "i1", type); });
  const std::vector<Answer> answers = host.Answers();
  for (const Answer& answer : answers)
  {
    FuzzCheck(answer.mimeType == type + "; charset=utf-8", "answer of type " + answer.mimeType);
    FuzzCheck(IsUtf8(answer.body), "an answer that is not UTF-8");
    if (type == "text/html")
    {
      FuzzCheck(answer.body.find("<script") == std::string::npos, "a script in the HTML");
      FuzzCheck(answer.body.find("dicom.cgi") == std::string::npos, "a link to DCMTK's CGI in the HTML");
    }
  }
  CheckLogsAndFinalize(host, result, answers.size());
  return 0;
}

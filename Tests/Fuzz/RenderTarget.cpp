// The renderer and the document answers against the fake host. The input is
// four bytes of rendering options (the first picks the type: a rendered
// image, or an encapsulated PDF or XML document), then the stored object's
// bytes. Every input must end in one answer of the type asked for or in a
// refusal with an error line, with every host block given back.
#include "FakeHost.h"
#include "FuzzCheck.h"
#include "FuzzEnding.h"
#include "FuzzLogger.h"
#include "FuzzInput.h"

#include "Dataset/EncapsulatedDocument.h"
#include "Rendering/RenderedAnswer.h"

#include <string>
#include <vector>

namespace
{
  const char* const documentTypes[] = { "application/pdf", "text/xml" };

  RenderOptions ReadOptions(FuzzInput& input, const char*& documentType)
  {
    RenderOptions options;
    const uint8_t kind = input.Byte() % 5;
    documentType = kind >= 3 ? documentTypes[kind - 3] : nullptr;
    const uint8_t format = kind % 3;
    options.format = format == 0 ? ImageFormat::Jpeg : (format == 1 ? ImageFormat::Png : ImageFormat::Gif);
    options.mimeType = format == 0 ? "image/jpeg" : (format == 1 ? "image/png" : "image/gif");
    options.frameNumber = input.Byte() % 4;
    const uint8_t size = input.Byte();
    options.rows = (size & 1) != 0 ? 1 + size % 37 : 0;
    options.columns = (size & 2) != 0 ? 1 + size % 23 : 0;
    const uint8_t flags = input.Byte();
    options.hasRegion = (flags & 1) != 0;
    if (options.hasRegion)
    {
      const double region[4] = { 0.25, 0.1, 0.75, 1.0 };
      std::copy(region, region + 4, options.region);
    }
    options.hasWindow = (flags & 2) != 0;
    options.windowCenter = 40.0;
    options.windowWidth = 400.0;
    options.annotatePatient = (flags & 4) != 0;
    options.annotateTechnique = (flags & 8) != 0;
    options.imageQuality = 1 + flags % 100;
    return options;
  }

  const char* Magic(ImageFormat format)
  {
    switch (format)
    {
      case ImageFormat::Png: return "\x89PNG";
      case ImageFormat::Gif: return "GIF8";
      default: return "\xFF\xD8\xFF";
    }
  }
}


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  SilenceDcmtkLogger();
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzInput input(data, size);
  const char* documentType = nullptr;
  const RenderOptions options = ReadOptions(input, documentType);
  const size_t header = size < 4 ? size : 4;
  const std::string dicom(reinterpret_cast<const char*>(data) + header, size - header);

  FakeHost host;
  host.SetDicom("i1", dicom);
  FuzzCheck(KelvanePluginInitialize(host.Context()) == 0, "initialisation failed");
  host.ClearCalls();

  KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
  const int32_t result = RunAnswer(host, [&] {
    return documentType != nullptr ? AnswerDocument(output, "i1", documentType) : AnswerRendered(output, "i1", options);
  });
  const std::vector<Answer> answers = host.Answers();
  for (const Answer& answer : answers)
  {
    if (documentType != nullptr)
    {
      FuzzCheck(answer.mimeType == documentType, "document of type " + answer.mimeType);
      FuzzCheck(answer.body.size() <= dicom.size(), "a document larger than its object");
      continue;
    }
    FuzzCheck(answer.mimeType == options.mimeType, "answer of type " + answer.mimeType);
    FuzzCheck(answer.body.compare(0, std::string(Magic(options.format)).size(), Magic(options.format)) == 0,
              "an answer that is not of its type");
  }
  CheckLogsAndFinalize(host, result, answers.size());
  return 0;
}

#include "Dataset/TranscodedAnswer.h"

#include "Dataset/Deidentifier.h"
#include "Dataset/PixelIdentity.h"
#include "Dataset/TransferSyntaxChoice.h"
#include "Dataset/Transcoder.h"
#include "KelvaneContext.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace
{
  const std::string refused = "Cannot give this instance in the asked transfer syntax: ";
  const std::string notDeidentified = "Unable to de-identify this instance: ";

  // The new file in `answer`, or `asStored` when the stored bytes are the
  // answer. False once the one error line is logged.
  bool Build(const std::string& instanceId, const std::vector<std::string>& asked, bool deidentified,
             std::string& answer, bool& asStored)
  {
    const KelvaneContext& context = KelvaneContext::GetInstance();
    DcmFileFormat file;
    if (!ParseInstance(file, instanceId, deidentified ? notDeidentified : refused))
    {
      return false;
    }
    const E_TransferSyntax stored = StoredSyntax(file);
    ChosenSyntax chosen;
    std::string problem;
    if (!ChooseTransferSyntax(asked, stored, chosen, problem))
    {
      context.LogError(problem);
      return false;
    }
    asStored = chosen.stored && !deidentified;
    if (asStored)
    {
      return true;
    }
    if (deidentified)
    {
      if (PixelsMayIdentify(*file.getDataset(), problem))
      {
        context.LogError(notDeidentified + problem);
        return false;
      }
      Deidentify(file);
    }
    if ((!chosen.stored && !Transcode(file, chosen.target, problem)) ||
        !WriteDicomFile(file, chosen.stored ? stored : chosen.target, answer, problem, !deidentified))
    {
      context.LogError(refused + problem);
      return false;
    }
    // Read back before it is given: a stored header DCMTK's writer does not
    // expect made it write files it could not read again; what else may do
    // the same is refused rather than given.
    DcmFileFormat written;
    if (!ParseDicom(written, answer.data(), answer.size(), problem))
    {
      context.LogError(refused + "DCMTK wrote a file it cannot read again" + (problem.empty() ? "" : ": " + problem));
      return false;
    }
    OFString named;
    written.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, named);
    if (named != DcmXfer(chosen.stored ? stored : chosen.target).getXferID())
    {
      context.LogError(refused + "DCMTK wrote a meta header that names another transfer syntax");
      return false;
    }
    return true;
  }
}


int32_t AnswerTranscoded(KelvanePluginRestOutput* output, const std::string& instanceId,
                         const std::vector<std::string>& asked, bool deidentified)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  std::string answer;
  bool asStored = false;
  if (!Build(instanceId, asked, deidentified, answer, asStored))
  {
    return -1;
  }
  // Fetched again once DCMTK's copy is gone: the stored bytes, exactly.
  if (asStored && !context.GetDicomForInstance(answer, instanceId))
  {
    return -1;
  }
  context.AnswerBuffer(output, answer, "application/dicom");
  return 0;
}

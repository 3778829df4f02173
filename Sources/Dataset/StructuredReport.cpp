#include "Dataset/StructuredReport.h"

#include "Dataset/ReportText.h"
#include "KelvaneContext.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/ofstd/ofchrenc.h>

#include <memory>
#include <sstream>

namespace
{
  const char* const htmlType = "text/html";
  const char* const plainType = "text/plain";

  // No header line names the generator; nothing else is asked of DCMTK's
  // defaults: no style sheet, no footnote linking to DCMTK's site.
  const size_t htmlFlags = DSRTypes::HF_omitGeneratorMetaElement;

  // Every value whole: DCMTK shortens long texts only when asked to.
  const size_t printFlags = 0;

  // Real reports carry items DCMTK finds fault with (a reference to a class
  // it does not know, a value out of its pattern): they are shown, not
  // refused. UIDs, which go into the HTML as they are, are checked apart.
  const size_t readFlags = DSRTypes::RF_acceptInvalidContentItemValue | DSRTypes::RF_ignoreContentItemErrors |
                           DSRTypes::RF_acceptUnknownRelationshipType;  // without PF_shortenLongItemValues

  std::string Trimmed(const OFString& value)
  {
    std::string text(value.c_str(), value.length());
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  }

  // UTF-8 through DCMTK's converter where the target's DCMTK has one; else
  // the character sets whose conversion needs no table.
  bool ConvertToUtf8(DcmDataset& dataset, std::string& problem)
  {
    OFString stated;
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, stated);
    const std::string characterSet = Trimmed(stated);
    if (characterSet.empty() || characterSet == "ISO_IR 6" || characterSet == "ISO_IR 192")
    {
      return true;
    }
    if (OFCharacterEncoding::isLibraryAvailable())
    {
      const OFCondition converted = dataset.convertToUTF8();
      if (converted.bad())
      {
        problem = "its text cannot be converted from " + characterSet + " to UTF-8: " + converted.text();
        return false;
      }
      return true;
    }
    if (characterSet == "ISO_IR 100")
    {
      return ConvertLatin1ToUtf8(dataset, problem);
    }
    problem = "its character set " + characterSet + " cannot be converted to UTF-8 on this platform";
    return false;
  }
}


bool IsReportType(const std::string& mimeType)
{
  return mimeType == htmlType || mimeType == plainType;
}


bool IsStructuredReport(DcmDataset& dataset)
{
  OFString sopClass;
  dataset.findAndGetOFString(DCM_SOPClassUID, sopClass);
  return DSRTypes::sopClassUIDToDocumentType(sopClass) != DSRTypes::DT_invalid;
}


bool RenderReport(DcmDataset& dataset, const std::string& mimeType, std::string& text, std::string& problem)
{
  if (!IsStructuredReport(dataset))
  {
    problem = "it is not a structured report";
    return false;
  }
  if (!CheckReportUids(dataset, problem) || !CheckReferenceTargets(dataset, problem) ||
      !ConvertToUtf8(dataset, problem))
  {
    return false;
  }
  DSRDocument document;
  const OFCondition read = document.read(dataset, readFlags);
  if (read.bad())
  {
    problem = std::string("DCMTK cannot read its report: ") + read.text();
    return false;
  }
  std::ostringstream stream;
  const OFCondition written =
    mimeType == htmlType ? document.renderHTML(stream, htmlFlags) : document.print(stream, printFlags);
  if (written.bad())
  {
    problem = std::string("DCMTK cannot write its report: ") + written.text();
    return false;
  }
  text = stream.str();
  if (mimeType == htmlType)
  {
    RemoveOutsideLinks(text);
  }
  if (!IsUtf8(text))
  {
    problem = "its text is not valid in its character set";
    return false;
  }
  return true;
}


int32_t AnswerReport(KelvanePluginRestOutput* output, const std::string& instanceId, const std::string& mimeType)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  std::string text;
  std::string problem;
  bool rendered = false;
  // DCMTK's copies of the object and of its report go before the answer
  // is handed over.
  if (!context.UseDicomForInstance(instanceId, [&](const char* bytes, size_t size) {
        std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
        rendered = ParseDicom(*file, bytes, size, problem) &&
                   RenderReport(*file->getDataset(), mimeType, text, problem);
      }))
  {
    context.LogError("Unable to get the DICOM object of this instance from the Kelvane store");
    return -1;
  }
  if (!rendered)
  {
    context.LogError("Cannot give this instance as " + mimeType + ": " + problem);
    return -1;
  }
  context.AnswerBuffer(output, text, mimeType + "; charset=utf-8");
  return 0;
}

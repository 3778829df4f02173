/*
 * Chooses the first type in a list that a stored object can give. The object is parsed inside the
 * store's callback and reduced to a few facts, which outlive the parsed copy and are then matched
 * against the list.
 */
#include "Dataset/TypeForObject.h"

#include "Dataset/EncapsulatedDocument.h"
#include "Dataset/StructuredReport.h"
#include "KelvaneContext.h"
#include "Rendering/DicomParser.h"
#include "Rendering/ImageHeader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace
{
  ObjectFacts ReadObjectFacts(DcmDataset& dataset)
  {
    ObjectFacts facts;
    facts.hasPixels = FindPixelData(dataset) != nullptr;
    facts.isReport = IsStructuredReport(dataset);
    facts.documentType = DocumentType(dataset);
    return facts;
  }
}


const GivableType* ChooseTypeForInstance(const ContentTypeList& types, const std::string& instanceId,
                                         const std::string& value)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  ObjectFacts facts;
  std::string problem;
  // DCMTK's copy of the object goes before the chosen answer fetches it again.
  if (!context.UseDicomForInstance(instanceId, [&](const char* bytes, size_t size) {
        DcmFileFormat file;
        if (ParseDicom(file, bytes, size, problem))
        {
          facts = ReadObjectFacts(*file.getDataset());
        }
      }))
  {
    context.LogError("Unable to get the DICOM object of this instance from the Kelvane store");
    return nullptr;
  }
  // Runs even when parsing failed: `facts` then keeps its defaults, and a type that needs none of
  // them can still be chosen. The parser's reason is logged only if no type fits.
  const GivableType* const chosen = types.FirstGivenBy(facts);
  if (chosen == nullptr)
  {
    context.LogError("Cannot give this instance as any of " + value + ": " +
                     (problem.empty() ? "it can give none of these types" : problem));
  }
  return chosen;
}

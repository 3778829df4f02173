/*
 * Builds the text lines to draw on a rendered image, in two groups switched on separately by the
 * options; with both off the list is empty.
 */
#include "Rendering/AnnotationText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

namespace
{
  // Gets every value of a multi-valued attribute, joined by backslashes as DCMTK does. A missing
  // attribute and one present but empty both give "-", so a label is never left without something
  // after it. The c_str() copy ends at the first NUL byte.
  std::string Value(DcmDataset& dataset, const DcmTagKey& tag)
  {
    OFString value;
    if (dataset.findAndGetOFStringArray(tag, value).bad() || value.empty())
    {
      return "-";
    }
    return value.c_str();
  }
}


std::vector<std::string> AnnotationLines(DcmDataset& dataset, const RenderOptions& options, const FrameFacts& facts)
{
  std::vector<std::string> lines;
  if (options.annotatePatient)
  {
    lines.push_back("Patient: " + Value(dataset, DCM_PatientName));
    lines.push_back("ID: " + Value(dataset, DCM_PatientID) + "  Born: " + Value(dataset, DCM_PatientBirthDate) +
                    "  Sex: " + Value(dataset, DCM_PatientSex));
  }
  if (options.annotateTechnique)
  {
    lines.push_back(Value(dataset, DCM_Modality) + "  Series " + Value(dataset, DCM_SeriesNumber) + "  Instance " +
                    Value(dataset, DCM_InstanceNumber));
    lines.push_back("Frame " + std::to_string(facts.frameNumber) + " of " + std::to_string(facts.frames));
    lines.push_back(facts.window);
    lines.push_back("Size " + std::to_string(facts.width) + " x " + std::to_string(facts.height));
  }
  return lines;
}

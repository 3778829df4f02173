/*
 * Decides from a few attributes whether an image may carry identifying text in its pixels. The
 * order of the tests matters: without pixel data nothing can show, then an explicit YES or NO
 * settles it, and the modality and SOP class are consulted just when the annotation says neither.
 * The reason is written when the answer is true and left untouched otherwise.
 */
#include "Dataset/PixelIdentity.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>


namespace
{
  const char* const burnedInModalities[] = { "US", "OT", "XC", "ES", "GM", "SM", "DOC" };

  const char* const burnedInClasses[] = {
    "1.2.840.10008.5.1.4.1.1.7",    // Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.1",  // Multi-frame Single Bit Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.2",  // Multi-frame Grayscale Byte Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.3",  // Multi-frame Grayscale Word Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.4",  // Multi-frame True Color Secondary Capture
    "1.2.840.10008.5.1.4.1.1.6.1",  // Ultrasound Image
    "1.2.840.10008.5.1.4.1.1.3.1",  // Ultrasound Multi-frame Image
  };

  const char* const cannotClean = ": its pixels may show who the patient is, and they cannot be cleaned";

  std::string Text(DcmItem& dataset, const DcmTagKey& tag)
  {
    OFString value;
    // An attribute that is absent or cannot be read comes back empty, so callers see both as
    // absent.
    if (dataset.findAndGetOFString(tag, value).bad())
    {
      return std::string();
    }
    return value.c_str();
  }

  // The array's size is deduced, so entries can be added to either list without a count to update.
  template <size_t N>
  bool OneOf(const std::string& value, const char* const (&list)[N])
  {
    for (const char* entry : list)
    {
      if (value == entry)
      {
        return true;
      }
    }
    return false;
  }
}


bool PixelsMayIdentify(DcmItem& dataset, std::string& reason)
{
  if (!dataset.tagExists(DCM_PixelData) && !dataset.tagExists(DCM_FloatPixelData) &&
      !dataset.tagExists(DCM_DoubleFloatPixelData))
  {
    return false;
  }
  const std::string burnedIn = Text(dataset, DCM_BurnedInAnnotation);
  if (burnedIn == "YES")
  {
    reason = std::string("Burned In Annotation (0028,0301) is YES") + cannotClean;
    return true;
  }
  // An explicit NO ends the decision before the lists: an ultrasound image marked NO is not held
  // back.
  if (burnedIn == "NO")
  {
    return false;
  }
  // Absent, empty or another value: nothing says the pixels are clean.
  const std::string stated = burnedIn.empty() ? "absent" : "neither YES nor NO";
  const std::string modality = Text(dataset, DCM_Modality);
  if (OneOf(modality, burnedInModalities))
  {
    reason = "Burned In Annotation (0028,0301) is " + stated + " on a Modality " + modality + " object" + cannotClean;
    return true;
  }
  const std::string sopClass = Text(dataset, DCM_SOPClassUID);
  if (OneOf(sopClass, burnedInClasses))
  {
    reason = "Burned In Annotation (0028,0301) is " + stated + " on an object of SOP class " + sopClass + cannotClean;
    return true;
  }
  // For example, a CT image without the annotation, of a class not listed, ends here.
  return false;
}

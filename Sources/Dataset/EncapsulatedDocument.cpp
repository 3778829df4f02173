/*
 * Takes the embedded document out of a stored object and answers with it under a requested MIME
 * type. The object is parsed inside the store's callback, its type is settled from the stated MIME
 * type or else the SOP class, and the bytes are copied into a string that outlives the parsed
 * object. Extraction reports failure as a reason, which is logged once the callback has returned.
 */
#include "Dataset/EncapsulatedDocument.h"

#include "KelvaneContext.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstring>
#include <memory>

namespace
{
  const char* const pdfType = "application/pdf";
  const char* const cdaType = "text/xml";
  const char* const pdfClass = "1.2.840.10008.5.1.4.1.1.104.1";
  const char* const cdaClass = "1.2.840.10008.5.1.4.1.1.104.2";

  std::string TrimmedString(DcmDataset& dataset, const DcmTagKey& tag)
  {
    OFString value;
    if (dataset.findAndGetOFString(tag, value).bad())
    {
      return std::string();
    }
    std::string text(value.c_str(), value.length());
    // The explicit count of 2 keeps the NUL in the set; as a plain C string it would hold the
    // space alone.
    const size_t last = text.find_last_not_of(std::string(" \0", 2));
    // A value made of padding alone ends up empty, which callers treat like an absent one.
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
  }

  // The length the document had before the element was padded to an even
  // length: a PDF ends at its last "%%EOF" and its line end, an XML text at
  // its last character.
  size_t UnpaddedLength(const char* bytes, size_t length, const std::string& mimeType)
  {
    // This must come first: the length minus one would wrap around, and the pointer may be null.
    if (length == 0)
    {
      return 0;
    }
    const char last = bytes[length - 1];
    if (mimeType == pdfType)
    {
      static const char marker[] = "%%EOF";
      const size_t markerSize = sizeof(marker) - 1;
      // Without a final NUL there is no padding to drop, and a shorter element has no room for the
      // marker and a NUL.
      if (last != '\0' || length <= markerSize)
      {
        return length;
      }
      // Searches backwards, starting where the marker would end just before the final NUL. With 10
      // bytes, the first position compared is 4, covering bytes 4 to 8.
      for (size_t at = length - markerSize; at-- > 0;)
      {
        if (std::memcmp(bytes + at, marker, markerSize) == 0)
        {
          return length - 1;
        }
      }
      // With no marker found, the NUL may belong to the data and is kept.
      return length;
    }
    return last == '\0' || last == ' ' ? length - 1 : length;
  }
}


std::string DocumentType(DcmDataset& dataset)
{
  if (!dataset.tagExists(DCM_EncapsulatedDocument))
  {
    return std::string();
  }
  // The stated type wins over the SOP class, which is consulted just when nothing is stated.
  const std::string stated = TrimmedString(dataset, DCM_MIMETypeOfEncapsulatedDocument);
  if (!stated.empty())
  {
    return stated;
  }
  const std::string sopClass = TrimmedString(dataset, DCM_SOPClassUID);
  if (sopClass == pdfClass)
  {
    return pdfType;
  }
  if (sopClass == cdaClass)
  {
    return cdaType;
  }
  return std::string();
}


bool ExtractDocument(DcmDataset& dataset, const std::string& mimeType, std::string& document, std::string& problem)
{
  const std::string held = DocumentType(dataset);
  if (held.empty())
  {
    problem = "it holds no encapsulated document";
    return false;
  }
  // The comparison is exact, so a stated type that differs in case or carries parameters is
  // refused.
  if (held != mimeType)
  {
    problem = "it holds an encapsulated document of type " + held;
    return false;
  }
  DcmElement* element = nullptr;
  Uint8* bytes = nullptr;
  if (dataset.findAndGetElement(DCM_EncapsulatedDocument, element).bad() || element == nullptr ||
      element->getUint8Array(bytes).bad())
  {
    problem = "its Encapsulated Document cannot be read as bytes";
    return false;
  }
  const size_t length = element->getLength();
  // A null pointer is accepted for an empty element, and is an error when a length is claimed.
  if (bytes == nullptr && length != 0)
  {
    problem = "its Encapsulated Document cannot be read as bytes";
    return false;
  }
  const char* const text = reinterpret_cast<const char*>(bytes);
  size_t documentLength = UnpaddedLength(text, length, mimeType);
  Uint32 stated = 0;
  if (dataset.findAndGetUint32(DCM_EncapsulatedDocumentLength, stated).good())
  {
    // Checked before the copy, which would otherwise read past the element. In an element of 1000
    // bytes, a stated 999 drops the last byte and 1001 is refused.
    if (stated > length)
    {
      problem = "its Encapsulated Document Length of " + std::to_string(stated) + " bytes is past its element of " +
                std::to_string(length) + " bytes";
      return false;
    }
    documentLength = stated;
  }
  // A null pointer gets here with a length of 0 alone, and the empty literal stands in because
  // assign must not be given null.
  document.assign(text == nullptr ? "" : text, documentLength);
  return true;
}


int32_t AnswerDocument(KelvanePluginRestOutput* output, const std::string& instanceId, const std::string& mimeType)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  const std::string refused = "Cannot give this instance as " + mimeType + ": ";
  std::string document;
  std::string problem;
  // Tells a failed parse or extraction, which has its reason in `problem`, from an object the
  // store did not deliver.
  bool extracted = false;
  // DCMTK's copy of the object goes as soon as the document is out of it,
  // before the answer is handed over.
  if (!context.UseDicomForInstance(instanceId, [&](const char* bytes, size_t size) {
        std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
        extracted = ParseDicom(*file, bytes, size, problem) &&
                    ExtractDocument(*file->getDataset(), mimeType, document, problem);
      }))
  {
    context.LogError("Unable to get the DICOM object of this instance from the Kelvane store");
    return -1;
  }
  if (!extracted)
  {
    context.LogError(refused + problem);
    return -1;
  }
  context.AnswerBuffer(output, document, mimeType);
  return 0;
}

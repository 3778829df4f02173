#include "Dataset/Deidentifier.h"

#include "Dataset/ConfidentialityProfile.h"
#include "Dataset/DeflatedCheck.h"
#include "Dataset/DerivedUid.h"
#include "Dataset/PixelIdentity.h"
#include "KelvaneContext.h"
#include "Rendering/DicomParser.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <vector>

namespace
{
  // The meta header's elements DCMTK's writer fills from the data set and
  // the written syntax.
  bool IsWrittenByDcmtk(const DcmTagKey& tag)
  {
    return tag == DCM_FileMetaInformationGroupLength || tag == DCM_FileMetaInformationVersion ||
           tag == DCM_MediaStorageSOPClassUID || tag == DCM_MediaStorageSOPInstanceUID ||
           tag == DCM_TransferSyntaxUID || tag == DCM_ImplementationClassUID ||
           tag == DCM_ImplementationVersionName;
  }


  const char* const refused = "Unable to de-identify this instance: ";

  // A value of the VR that identifies nobody, within every VR's length.
  const char* DummyText(DcmEVR vr)
  {
    switch (vr)
    {
      case EVR_DA:
        return "19000101";
      case EVR_TM:
        return "000000";
      case EVR_DT:
        return "19000101000000";
      case EVR_AS:
        return "000Y";
      case EVR_DS:
      case EVR_IS:
        return "0";
      case EVR_CS:
        return "ANONYMIZED";
      case EVR_PN:
        return "Anonymized";
      default:
        return "ANONYMIZED";
    }
  }

  bool IsText(DcmEVR vr)
  {
    switch (vr)
    {
      case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
      case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UC:
      case EVR_UR: case EVR_UT:
        return true;
      default:
        return false;
    }
  }

  void Walk(DcmItem& item, bool dummyKept);

  void WalkItems(DcmSequenceOfItems& sequence, bool dummyKept)
  {
    for (unsigned long i = 0; i < sequence.card(); i++)
    {
      Walk(*sequence.getItem(i), dummyKept);
    }
  }

  // Each value of a UI element mapped on its own.
  void ReplaceUids(DcmElement& element)
  {
    OFString values;
    if (element.getOFStringArray(values).bad() || values.empty())
    {
      return;
    }
    std::string replaced;
    size_t start = 0;
    for (;;)
    {
      const size_t end = values.find('\\', start);
      std::string uid(values.c_str() + start, (end == OFString_npos ? values.size() : end) - start);
      while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0'))
      {
        uid.pop_back();
      }
      replaced += DerivedUid(uid);
      if (end == OFString_npos)
      {
        break;
      }
      replaced += '\\';
      start = end + 1;
    }
    element.putString(replaced.c_str());
  }

  // A dummy keeps the element and its VR; binary values keep their length,
  // zeroed.
  void PutDummy(DcmElement& element)
  {
    const DcmEVR vr = element.ident();
    if (vr == EVR_UI)
    {
      ReplaceUids(element);
    }
    else if (IsText(vr))
    {
      element.putString(DummyText(vr));
    }
    else
    {
      // Zeros of the same length where the VR takes bytes; otherwise empty.
      const Uint32 length = element.getLength();
      std::vector<Uint8> zeros(length, 0);
      if (element.putUint8Array(zeros.data(), length).bad())
      {
        element.clear();
      }
    }
  }

  // Depth-first: the nesting check bounds the depth of the recursion. Inside
  // a sequence the profile dummies (`dummyKept`), the table still applies,
  // and every value it would keep becomes a dummy too: such a sequence says
  // who someone is in values the table does not name (a person's codes).
  void Walk(DcmItem& item, bool dummyKept)
  {
    for (unsigned long i = 0; i < item.card();)
    {
      DcmElement* const element = item.getElement(i);
      const DcmTagKey tag = element->getTag();
      const bool sequence = element->ident() == EVR_SQ;
      switch (ProfileActionFor(tag.getGroup(), tag.getElement()))
      {
        case ProfileAction::Remove:
          delete item.remove(i);
          continue;
        case ProfileAction::Zero:
          element->clear();
          break;
        case ProfileAction::Dummy:
        case ProfileAction::Clean:
          if (sequence)
          {
            WalkItems(static_cast<DcmSequenceOfItems&>(*element), true);
          }
          else
          {
            PutDummy(*element);
          }
          break;
        case ProfileAction::Uid:
          if (element->ident() == EVR_UI)
          {
            ReplaceUids(*element);
          }
          else
          {
            element->clear();
          }
          break;
        case ProfileAction::Keep:
          if (sequence)
          {
            WalkItems(static_cast<DcmSequenceOfItems&>(*element), dummyKept);
          }
          else if (dummyKept)
          {
            PutDummy(*element);
          }
          break;
      }
      i++;
    }
  }

  void AddMethod(DcmDataset& dataset)
  {
    dataset.putAndInsertString(DCM_PatientIdentityRemoved, "YES");
    // One statement per value: a value of LO holds at most 64 characters.
    const std::string method =
      std::string("Basic Application Confidentiality Profile\\") + profileEdition + "\\without Clean Pixel Data";
    dataset.putAndInsertString(DCM_DeidentificationMethod, method.c_str());
    DcmItem* code = nullptr;
    dataset.findOrCreateSequenceItem(DCM_DeidentificationMethodCodeSequence, code, -2);
    if (code != nullptr)
    {
      code->putAndInsertString(DCM_CodeValue, "113100");
      code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
      code->putAndInsertString(DCM_CodeMeaning, "Basic Application Confidentiality Profile");
    }
  }

}


void Deidentify(DcmFileFormat& file)
{
  DcmDataset& dataset = *file.getDataset();
  Walk(dataset, false);
  AddMethod(dataset);

  DcmMetaInfo& meta = *file.getMetaInfo();
  Walk(meta, false);
  OFString instance;
  if (dataset.findAndGetOFString(DCM_SOPInstanceUID, instance).good() && !instance.empty())
  {
    meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, instance.c_str());
  }
}


bool WriteDicomFile(DcmFileFormat& file, std::string& bytes, std::string& problem)
{
  return WriteDicomFile(file, StoredSyntax(file), bytes, problem);
}


bool WriteDicomFile(DcmFileFormat& file, E_TransferSyntax syntax, std::string& bytes, std::string& problem,
                    bool keepSourceTitle)
{
  // A new meta header, as DCMTK writes one by default; or the stored one
  // updated: both name the syntax, the data set's SOP UIDs and DCMTK as the
  // writer, and only the update keeps the other elements.
  const E_FileWriteMode mode = keepSourceTitle ? EWM_updateMeta : EWM_createNewMeta;
  if (keepSourceTitle)
  {
    // A stored header may hold elements of other groups, which would come
    // first and leave the answer with no meta header a reader knows. The
    // elements DCMTK writes itself are made afresh: it leaves one it finds
    // with another VR or several values as stored, so the header would name
    // the stored syntax over a data set written in another.
    DcmMetaInfo& meta = *file.getMetaInfo();
    for (unsigned long i = meta.card(); i > 0; i--)
    {
      const DcmTag& tag = meta.getElement(i - 1)->getTag();
      if (tag.getGTag() != 0x0002 || IsWrittenByDcmtk(tag))
      {
        delete meta.remove(i - 1);
      }
    }
  }
  char chunk[65536];
  DcmOutputBufferStream stream(chunk, sizeof(chunk));
  DcmWriteCache cache;
  file.transferInit();
  OFCondition written = EC_Normal;
  for (;;)
  {
    written = file.write(stream, syntax, EET_ExplicitLength, &cache, EGL_recalcGL, EPD_noChange, 0, 0, 0, mode);
    void* buffer = nullptr;
    offile_off_t size = 0;
    stream.flushBuffer(buffer, size);
    bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
    if (written != EC_StreamNotifyClient)
    {
      break;
    }
  }
  // A deflated data set's last bytes wait in the compression filter.
  while (written.good() && !stream.isFlushed())
  {
    stream.flush();
    void* buffer = nullptr;
    offile_off_t size = 0;
    stream.flushBuffer(buffer, size);
    if (size == 0 && !stream.isFlushed())
    {
      written = EC_StreamNotifyClient;
      break;
    }
    bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
  }
  file.transferEnd();
  if (written.bad() || written == EC_StreamNotifyClient)
  {
    problem = std::string("DCMTK cannot write it: ") + written.text();
    return false;
  }
  if (DcmXfer(syntax).getStreamCompression() == ESC_zlib && !DeflatedDataSetIsWhole(bytes))
  {
    problem = "DCMTK wrote a deflated data set that does not inflate";
    return false;
  }
  // Hostile stored objects have made DCMTK write files it cannot read again:
  // such a copy is refused rather than given.
  DcmFileFormat readBack;
  std::string unread;
  if (!ParseDicom(readBack, bytes.data(), bytes.size(), unread))
  {
    problem = "DCMTK wrote a file it cannot read again" + (unread.empty() ? "" : ": " + unread);
    return false;
  }
  return true;
}


int32_t AnswerDeidentified(KelvanePluginRestOutput* output, const std::string& instanceId)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  DcmFileFormat file;
  if (!ParseInstance(file, instanceId, refused))
  {
    return -1;
  }
  std::string problem;
  if (PixelsMayIdentify(*file.getDataset(), problem))
  {
    context.LogError(refused + problem);
    return -1;
  }
  Deidentify(file);
  std::string answer;
  if (!WriteDicomFile(file, answer, problem))
  {
    context.LogError(refused + problem);
    return -1;
  }
  context.AnswerBuffer(output, answer, "application/dicom");
  return 0;
}

// Reads what the index keeps of one DICOM file: its three UIDs and the main
// tags of its study, series and instance. Stops before the pixel data.
#include "Store/DicomHeader.h"

#include "Store/NestingCheck.h"

#include <cstring>
#include <fstream>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>

namespace
{
  std::string TrimPadding(std::string value)
  {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
    {
      value.pop_back();
    }
    return value;
  }

  // Every tag the index keeps, with where it goes.
  enum class Slot { Uid, Charset, Study, Series, Instance };

  struct Wanted
  {
    DcmTagKey key;
    const char* keyword;
    Slot slot;
  };

  const Wanted wantedTags[] = {
    {DCM_StudyInstanceUID, "StudyInstanceUID", Slot::Uid},
    {DCM_SeriesInstanceUID, "SeriesInstanceUID", Slot::Uid},
    {DCM_SOPInstanceUID, "SOPInstanceUID", Slot::Uid},
    {DCM_SpecificCharacterSet, "SpecificCharacterSet", Slot::Charset},
    {DCM_PatientName, "PatientName", Slot::Study},
    {DCM_PatientID, "PatientID", Slot::Study},
    {DCM_StudyDate, "StudyDate", Slot::Study},
    {DCM_StudyDescription, "StudyDescription", Slot::Study},
    {DCM_Modality, "Modality", Slot::Series},
    {DCM_SeriesDescription, "SeriesDescription", Slot::Series},
    {DCM_SeriesNumber, "SeriesNumber", Slot::Series},
    {DCM_InstanceNumber, "InstanceNumber", Slot::Instance},
    {DCM_SOPClassUID, "SOPClassUID", Slot::Instance},
  };
  const size_t wantedCount = sizeof(wantedTags) / sizeof(wantedTags[0]);

  struct Found
  {
    bool present = false;  // present but empty: true with an empty value
    std::string value;
  };

  // One pass over the data set's top level instead of a search per tag: at
  // start this runs for every file of the store.
  void CollectTags(DcmItem& dataset, Found (&found)[wantedCount])
  {
    for (DcmObject* object = dataset.nextInContainer(nullptr); object != nullptr;
         object = dataset.nextInContainer(object))
    {
      const DcmTagKey key = object->getTag();
      for (size_t i = 0; i < wantedCount; i++)
      {
        if (wantedTags[i].key == key)
        {
          OFString text;
          found[i].present = true;
          if (static_cast<DcmElement*>(object)->getOFStringArray(text).good())
          {
            found[i].value = TrimPadding(text.c_str());
          }
          else
          {
            found[i].value.clear();
          }
          break;
        }
      }
    }
  }

  void CopyTags(const Found (&found)[wantedCount], Slot slot, DicomTags& tags)
  {
    for (size_t i = 0; i < wantedCount; i++)
    {
      if (wantedTags[i].slot == slot && found[i].present)
      {
        tags[wantedTags[i].keyword] = found[i].value;
      }
    }
  }

  // Texts in a declared character set other than UTF-8 or ASCII.
  bool NeedsUtf8(const Found& charset)
  {
    return charset.present && !charset.value.empty() && charset.value != "ISO_IR 192" &&
           charset.value != "ISO_IR 6";
  }

  // The "DICM" mark after the 128-byte preamble. Only refusals need it, so
  // files that index cleanly are opened once, by the toolkit.
  enum class Magic { Present, Absent, Unreadable };

  Magic ReadMagic(const std::string& path)
  {
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
    {
      return Magic::Unreadable;
    }
    char preamble[132] = {};
    stream.read(preamble, sizeof(preamble));
    return stream.gcount() == sizeof(preamble) && std::memcmp(preamble + 128, "DICM", 4) == 0
             ? Magic::Present
             : Magic::Absent;
  }
}

bool ReadDicomHeader(const std::string& path, DicomHeader& header, std::string& error,
                     HeaderScope scope)
{
  // Before the toolkit, whatever the scope: it parses nested sequences by
  // recursion, and a file is refused whole, never half-indexed.
  if (!CheckFileNesting(path, error))
  {
    return false;
  }
  DcmFileFormat file;
  OFCondition status;
  if (scope == HeaderScope::WholeFile)
  {
    status = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    header.hasPixelData = status.good() && file.getDataset()->tagExists(DCM_PixelData);
  }
  else
  {
    // What loadFileUntilTag does, keeping the stream: left unread, it holds
    // the pixel data (or some element after its tag).
    DcmInputFileStream stream(path.c_str());
    status = stream.status();
    if (status.good())
    {
      file.setReadMode(ERM_autoDetect);
      file.transferInit();
      status = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, DCM_PixelData);
      file.transferEnd();
      header.hasPixelData = status.good() && !stream.eos();
    }
  }
  if (status.bad())
  {
    switch (ReadMagic(path))
    {
      case Magic::Unreadable:
        error = "cannot be read";
        break;
      case Magic::Present:
        error = std::string("a damaged DICOM file (") + status.text() + ")";
        break;
      case Magic::Absent:
        error = "not a DICOM file";
        break;
    }
    return false;
  }

  DcmDataset& dataset = *file.getDataset();
  Found found[wantedCount];
  CollectTags(dataset, found);

  std::string* const uidTargets[] = {&header.studyInstanceUid, &header.seriesInstanceUid,
                                     &header.sopInstanceUid};
  const char* missing = nullptr;
  bool anyUid = false;
  for (size_t i = 0; i < 3; i++)
  {
    if (found[i].present)
    {
      *uidTargets[i] = found[i].value;
    }
    if (!found[i].present || found[i].value.empty())
    {
      if (missing == nullptr)
      {
        missing = wantedTags[i].keyword;
      }
    }
    else
    {
      anyUid = true;
    }
  }

  // Without the "DICM" preamble, the reader takes nearly any bytes for a data
  // set; only the UIDs tell such a file from a DICOM one.
  if (!anyUid && ReadMagic(path) != Magic::Present)
  {
    error = "not a DICOM file";
    return false;
  }
  if (missing != nullptr)
  {
    error = std::string("no ") + missing;
    return false;
  }

  // Brings texts in a declared character set to UTF-8 so that the JSON
  // documents carry them readably; on failure the raw bytes stay.
  if (NeedsUtf8(found[3]))
  {
    file.convertToUTF8();
    Found converted[wantedCount];
    CollectTags(dataset, converted);
    for (size_t i = 3; i < wantedCount; i++)
    {
      found[i] = converted[i];
    }
  }

  header.studyTags.clear();
  header.seriesTags.clear();
  header.instanceTags.clear();
  header.studyTags["StudyInstanceUID"] = header.studyInstanceUid;
  header.seriesTags["SeriesInstanceUID"] = header.seriesInstanceUid;
  header.instanceTags["SOPInstanceUID"] = header.sopInstanceUid;
  CopyTags(found, Slot::Study, header.studyTags);
  CopyTags(found, Slot::Series, header.seriesTags);
  CopyTags(found, Slot::Instance, header.instanceTags);
  return true;
}

DicomUids ReadDicomUids(DcmItem& dataset)
{
  Found found[wantedCount];
  CollectTags(dataset, found);
  return DicomUids{found[0].value, found[1].value, found[2].value};
}

bool ReadDicomUids(const char* data, size_t size, DicomUids& uids, std::string& error)
{
  if (!CheckBufferNesting(data, size, error))
  {
    return false;
  }
  DcmInputBufferStream stream;
  stream.setBuffer(data, static_cast<offile_off_t>(size));
  stream.setEos();
  DcmFileFormat file;
  file.transferInit();
  // The three UIDs are in groups 0008 and 0020: nothing past them is parsed.
  const DcmTagKey pastTheUids(0x0020, 0x000F);
  const OFCondition status =
    file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, pastTheUids);
  file.transferEnd();
  if (status.bad())
  {
    error = std::string("its header cannot be read (") + status.text() + ")";
    return false;
  }
  uids = ReadDicomUids(*file.getDataset());
  if (uids.sop.empty())
  {
    error = "no SOPInstanceUID";
    return false;
  }
  return true;
}

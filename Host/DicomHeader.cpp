// Reads what the index keeps of one DICOM file: its three UIDs and the main
// tags of its study, series and instance. Stops before the pixel data.
#include "DicomHeader.h"

#include <cstring>
#include <fstream>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace
{
  struct TagName
  {
    DcmTagKey key;
    const char* keyword;
  };

  const TagName studyTagNames[] = {
    {DCM_PatientName, "PatientName"},
    {DCM_PatientID, "PatientID"},
    {DCM_StudyDate, "StudyDate"},
    {DCM_StudyDescription, "StudyDescription"},
  };

  const TagName seriesTagNames[] = {
    {DCM_Modality, "Modality"},
    {DCM_SeriesDescription, "SeriesDescription"},
    {DCM_SeriesNumber, "SeriesNumber"},
  };

  const TagName instanceTagNames[] = {
    {DCM_InstanceNumber, "InstanceNumber"},
    {DCM_SOPClassUID, "SOPClassUID"},
  };

  std::string TrimPadding(std::string value)
  {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
    {
      value.pop_back();
    }
    return value;
  }

  // Absent -> false; present but empty -> true with an empty value. One
  // search of the data set: this runs a dozen times for every file at start.
  bool GetString(DcmDataset& dataset, const DcmTagKey& key, std::string& value)
  {
    OFString text;
    const OFCondition found = dataset.findAndGetOFStringArray(key, text);
    if (found == EC_TagNotFound)
    {
      return false;
    }
    if (found.good())
    {
      value = TrimPadding(text.c_str());
    }
    else
    {
      value.clear();
    }
    return true;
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

  template <size_t N>
  void CopyTags(DcmDataset& dataset, const TagName (&names)[N], DicomTags& tags)
  {
    for (const TagName& name : names)
    {
      std::string value;
      if (GetString(dataset, name.key, value))
      {
        tags[name.keyword] = value;
      }
    }
  }

  // Brings texts in a declared character set to UTF-8 so that the JSON
  // documents carry them readably; on failure the raw bytes stay.
  void ConvertToUtf8(DcmFileFormat& file)
  {
    DcmDataset& dataset = *file.getDataset();
    OFString charset;
    if (dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() &&
        !charset.empty() && charset != "ISO_IR 192" && charset != "ISO_IR 6")
    {
      file.convertToUTF8();
    }
  }
}

bool ReadDicomHeader(const std::string& path, DicomHeader& header, std::string& reason)
{
  DcmFileFormat file;
  const OFCondition status = file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange,
                                                   DCM_MaxReadLength, ERM_autoDetect,
                                                   DCM_PixelData);
  if (status.bad())
  {
    switch (ReadMagic(path))
    {
      case Magic::Unreadable:
        reason = "cannot be read";
        break;
      case Magic::Present:
        reason = std::string("a damaged DICOM file (") + status.text() + ")";
        break;
      case Magic::Absent:
        reason = "not a DICOM file";
        break;
    }
    return false;
  }

  DcmDataset& dataset = *file.getDataset();

  struct Uid
  {
    DcmTagKey key;
    const char* keyword;
    std::string* target;
  };
  const Uid uids[] = {
    {DCM_StudyInstanceUID, "StudyInstanceUID", &header.studyInstanceUid},
    {DCM_SeriesInstanceUID, "SeriesInstanceUID", &header.seriesInstanceUid},
    {DCM_SOPInstanceUID, "SOPInstanceUID", &header.sopInstanceUid},
  };

  const char* missing = nullptr;
  bool anyUid = false;
  for (const Uid& uid : uids)
  {
    if (!GetString(dataset, uid.key, *uid.target) || uid.target->empty())
    {
      if (missing == nullptr)
      {
        missing = uid.keyword;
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
    reason = "not a DICOM file";
    return false;
  }
  if (missing != nullptr)
  {
    reason = std::string("no ") + missing;
    return false;
  }

  ConvertToUtf8(file);

  header.studyTags.clear();
  header.seriesTags.clear();
  header.instanceTags.clear();
  header.studyTags["StudyInstanceUID"] = header.studyInstanceUid;
  header.seriesTags["SeriesInstanceUID"] = header.seriesInstanceUid;
  header.instanceTags["SOPInstanceUID"] = header.sopInstanceUid;
  CopyTags(dataset, studyTagNames, header.studyTags);
  CopyTags(dataset, seriesTagNames, header.seriesTags);
  CopyTags(dataset, instanceTagNames, header.instanceTags);
  return true;
}

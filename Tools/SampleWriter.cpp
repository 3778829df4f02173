/*
 * Turns one catalog entry into a DICOM file through DCMTK. WriteSampleFile fills the meta header,
 * then the identity attributes, then either a report or an image, and saves only if all of that
 * succeeded. The Put helpers share one Status object, which remembers the first error, so they
 * need no return values of their own. Pixel values come from the pattern makers, and the
 * attributes set beside them must describe the same layout and value range.
 */
#include "SampleWriter.h"

#include "SamplePixels.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>

namespace
{
  // Names the same syntax as EXS_LittleEndianExplicit in the saveFile call; the two must be
  // changed together.
  const char* const explicitLittleEndian = UID_LittleEndianExplicitTransferSyntax;

  // Used for both the meta header and the dataset, which must name the same class. Grey8 and Rgb8
  // share the secondary capture class, after the switch.
  const char* SopClassOf(SampleKind kind)
  {
    switch (kind)
    {
      case SampleKind::Ct16:
        return UID_CTImageStorage;
      case SampleKind::Mono1:
        return UID_ComputedRadiographyImageStorage;
      case SampleKind::TextReport:
        return UID_BasicTextSRStorage;
      case SampleKind::Grey8:
      case SampleKind::Rgb8:
        break;
    }
    return UID_SecondaryCaptureImageStorage;
  }

  // Collects the first failure of a chain of DCMTK calls.
  class Status
  {
  public:
    // Later errors are dropped, since they often follow from the first. The calls themselves still
    // run after a failure, so code that uses a returned pointer has to test it.
    void operator()(const OFCondition& condition)
    {
      if (ok_ && condition.bad())
      {
        ok_ = false;
        text_ = condition.text();
      }
    }

    bool Ok() const { return ok_; }
    const std::string& Text() const { return text_; }

  private:
    bool ok_ = true;
    std::string text_;
  };

  void PutString(Status& status, DcmItem& item, const DcmTagKey& tag, const std::string& value)
  {
    status(item.putAndInsertString(tag, value.c_str()));
  }

  // Adds one coded concept as a new item of the given sequence. The coding scheme is fixed to DCM,
  // so the value must be a code from that scheme.
  void PutCode(Status& status, DcmItem& parent, const DcmTagKey& sequence,
               const char* value, const char* meaning)
  {
    DcmItem* code = nullptr;
    // Item number -2 appends a new item, where 0 or above would address an existing position. On
    // failure the pointer stays null and the status already holds the error.
    status(parent.findOrCreateSequenceItem(sequence, code, -2));
    if (code != nullptr)
    {
      status(code->putAndInsertString(DCM_CodeValue, value));
      status(code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM"));
      status(code->putAndInsertString(DCM_CodeMeaning, meaning));
    }
  }

  // Writes the attributes that images and reports have in common. Creation, series and content
  // dates all reuse the study date instead of the clock, which would change the bytes on each run.
  void PutIdentity(Status& status, DcmItem& dataset, const SampleStudy& study,
                   const SampleSeries& series, const SampleInstance& instance)
  {
    const char* sopClass = SopClassOf(series.kind);
    PutString(status, dataset, DCM_SOPClassUID, sopClass);
    PutString(status, dataset, DCM_SOPInstanceUID, instance.sopInstanceUID);
    PutString(status, dataset, DCM_InstanceCreationDate, study.studyDate);
    PutString(status, dataset, DCM_InstanceCreationTime, study.studyTime);
    PutString(status, dataset, DCM_StudyDate, study.studyDate);
    PutString(status, dataset, DCM_StudyTime, study.studyTime);
    PutString(status, dataset, DCM_SeriesDate, study.studyDate);
    PutString(status, dataset, DCM_ContentDate, study.studyDate);
    PutString(status, dataset, DCM_ContentTime, study.studyTime);
    PutString(status, dataset, DCM_AccessionNumber, study.accessionNumber);
    PutString(status, dataset, DCM_Modality, series.modality);
    PutString(status, dataset, DCM_Manufacturer, "Kelvane sample store");
    PutString(status, dataset, DCM_ReferringPhysicianName, "");
    PutString(status, dataset, DCM_StudyDescription, study.description);
    PutString(status, dataset, DCM_SeriesDescription, series.description);
    PutString(status, dataset, DCM_PatientName, study.patientName);
    PutString(status, dataset, DCM_PatientID, study.patientID);
    PutString(status, dataset, DCM_PatientBirthDate, study.patientBirthDate);
    PutString(status, dataset, DCM_PatientSex, study.patientSex);
    PutString(status, dataset, DCM_StudyInstanceUID, study.studyInstanceUID);
    PutString(status, dataset, DCM_SeriesInstanceUID, series.seriesInstanceUID);
    PutString(status, dataset, DCM_StudyID, study.studyID);
    // Series and instance numbers are stored as decimal text in DICOM, hence the conversion.
    PutString(status, dataset, DCM_SeriesNumber, std::to_string(series.seriesNumber));
    PutString(status, dataset, DCM_InstanceNumber, std::to_string(instance.instanceNumber));
  }

  // Describes how the pixel array is to be read. The arguments must agree with the vector the
  // caller inserts afterwards: one or three samples, and 8 or 16 bits allocated.
  void PutImageLayout(Status& status, DcmItem& dataset, const SampleInstance& instance,
                      int samples, const char* photometric, int bitsAllocated, int bitsStored)
  {
    status(dataset.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(samples)));
    PutString(status, dataset, DCM_PhotometricInterpretation, photometric);
    if (samples > 1)
    {
      // Belongs only to images with several samples per pixel. The 0 means interleaved RGB, the
      // order in which MakeColourPattern writes its bytes.
      status(dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0));
    }
    // Rows and columns are 16-bit attributes, so a size above 65535 would be cut by the cast.
    status(dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(instance.rows)));
    status(dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(instance.columns)));
    status(dataset.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(bitsAllocated)));
    status(dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bitsStored)));
    // The highest used bit counts from zero: 11 for 12 stored bits, 7 for 8.
    status(dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bitsStored - 1)));
    // 0 declares unsigned values, as all the pattern makers return.
    status(dataset.putAndInsertUint16(DCM_PixelRepresentation, 0));
  }

  void PutPixels(Status& status, DcmItem& dataset, const SampleSeries& series,
                 const SampleInstance& instance)
  {
    const int variant = instance.instanceNumber - 1;
    switch (series.kind)
    {
      case SampleKind::Ct16:
      {
        PutString(status, dataset, DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
        PutImageLayout(status, dataset, instance, 1, "MONOCHROME2", 16, 12);
        // Takes back the offset added by MakeCtSlice: a stored 1044 is read as 1044 - 1024 = 20
        // Hounsfield units.
        PutString(status, dataset, DCM_RescaleIntercept, "-1024");
        PutString(status, dataset, DCM_RescaleSlope, "1");
        // Centre 40 and width 400 show about -160 to 240, so air at -1000 is black, bone at 800 is
        // white and the brain gradient falls between.
        PutString(status, dataset, DCM_WindowCenter, "40");
        PutString(status, dataset, DCM_WindowWidth, "400");
        const auto pixels = MakeCtSlice(instance.columns, instance.rows, variant);
        // The length counts 16-bit values, not bytes: 16384 for a 128 x 128 slice. DCMTK copies
        // them, so the local vector may go out of scope before the file is saved.
        status(dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size()));
        break;
      }
      case SampleKind::Grey8:
      {
        PutString(status, dataset, DCM_ConversionType, "WSD");
        PutImageLayout(status, dataset, instance, 1, "MONOCHROME2", 8, 8);
        const auto pixels = MakeGreyPattern(instance.columns, instance.rows, variant);
        status(dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size()));
        break;
      }
      case SampleKind::Rgb8:
      {
        PutString(status, dataset, DCM_ConversionType, "WSD");
        PutImageLayout(status, dataset, instance, 3, "RGB", 8, 8);
        const auto pixels = MakeColourPattern(instance.columns, instance.rows, variant);
        // Here the length is in bytes and includes all three samples: 160 x 120 x 3 = 57600.
        status(dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size()));
        break;
      }
      case SampleKind::Mono1:
      {
        PutImageLayout(status, dataset, instance, 1, "MONOCHROME1", 16, 12);
        // This window spans the full 12-bit range, so both the ramp and the two discs stay
        // visible.
        PutString(status, dataset, DCM_WindowCenter, "2048");
        PutString(status, dataset, DCM_WindowWidth, "4096");
        const auto pixels = MakeInvertedPattern(instance.columns, instance.rows, variant);
        status(dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size()));
        break;
      }
      // WriteSampleFile sends reports to PutReport instead; the case keeps the switch complete.
      case SampleKind::TextReport:
        break;
    }
  }

  // Builds the smallest useful report tree: the dataset itself is the root container, and one text
  // item hangs below it.
  void PutReport(Status& status, DcmItem& dataset)
  {
    PutString(status, dataset, DCM_ValueType, "CONTAINER");
    PutCode(status, dataset, DCM_ConceptNameCodeSequence, "121070", "Findings");
    PutString(status, dataset, DCM_ContinuityOfContent, "SEPARATE");
    PutString(status, dataset, DCM_CompletionFlag, "COMPLETE");
    PutString(status, dataset, DCM_VerificationFlag, "UNVERIFIED");

    DcmItem* text = nullptr;
    status(dataset.findOrCreateSequenceItem(DCM_ContentSequence, text, -2));
    if (text != nullptr)
    {
      // Only the child has a relationship type, because it states the link to its parent and the
      // root has none.
      PutString(status, *text, DCM_RelationshipType, "CONTAINS");
      PutString(status, *text, DCM_ValueType, "TEXT");
      PutCode(status, *text, DCM_ConceptNameCodeSequence, "121071", "Finding");
      PutString(status, *text, DCM_TextValue, "Synthetic report: this object has no image.");
    }
  }
}

bool WriteSampleFile(const SampleStudy& study, const SampleSeries& series,
                     const SampleInstance& instance, const std::string& path, std::string& error)
{
  DcmFileFormat file;
  // Both references point into objects owned by file, so they are valid only as long as it lives.
  DcmDataset& dataset = *file.getDataset();
  DcmMetaInfo& meta = *file.getMetaInfo();
  Status status;

  // Filled here rather than left to the toolkit, which would otherwise be free
  // to invent values; everything in the file must be the same on every run.
  PutString(status, meta, DCM_MediaStorageSOPClassUID, SopClassOf(series.kind));
  PutString(status, meta, DCM_MediaStorageSOPInstanceUID, instance.sopInstanceUID);
  PutString(status, meta, DCM_TransferSyntaxUID, explicitLittleEndian);

  PutIdentity(status, dataset, study, series, instance);
  if (series.kind == SampleKind::TextReport)
  {
    PutReport(status, dataset);
  }
  else
  {
    PutPixels(status, dataset, series, instance);
  }

  // Checked before saving, so a failed build creates no file. The error text is set only when
  // false is returned.
  if (!status.Ok())
  {
    error = "cannot build " + instance.fileName + ": " + status.Text();
    return false;
  }

  // Sequences get explicit lengths, group lengths are recalculated and padding is left alone.
  // EWM_fileformat writes the meta header in front of the dataset.
  const OFCondition saved = file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                          EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat);
  if (saved.bad())
  {
    // A failed save may leave a partial file, and the caller does not list this path for removal.
    // The message still reports the save error, as saved was taken before the deletion.
    std::remove(path.c_str());
    error = "cannot write " + path + ": " + saved.text();
    return false;
  }
  return true;
}

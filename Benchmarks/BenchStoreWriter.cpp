/*
 * Builds synthetic CT objects from their size and their study and instance numbers, so the same
 * arguments draw the same image again. FillDataset does the drawing for both outputs:
 * WriteBenchStore loops over studies and instances and saves single-frame files through WriteFile,
 * while MakeBenchObject serialises one object, of one or more frames, into a string. The first
 * failure ends the work with false and a message in error; files written before it stay on disk.
 */
#include "BenchStoreWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <filesystem>
#include <vector>

namespace
{
  std::string Uid(const char* kind, unsigned a, unsigned b = 0)
  {
    return std::string("1.2.826.0.1.3680043.10.543.9.") + kind + "." + std::to_string(a + 1) +
           "." + std::to_string(b + 1);
  }

  void FillDataset(DcmDataset& data, unsigned study, unsigned instance, unsigned side,
                   unsigned frames)
  {
    const std::string studyUid = Uid("1", study), seriesUid = Uid("2", study),
                      sopUid = Uid("3", study, instance);
    data.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    data.putAndInsertString(DCM_SOPInstanceUID, sopUid.c_str());
    data.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    data.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    data.putAndInsertString(DCM_PatientName, ("BENCH^" + std::to_string(study)).c_str());
    data.putAndInsertString(DCM_PatientID, ("B" + std::to_string(study)).c_str());
    data.putAndInsertString(DCM_StudyDate, "20260101");
    data.putAndInsertString(DCM_StudyDescription, "Benchmark study");
    data.putAndInsertString(DCM_Modality, "CT");
    data.putAndInsertString(DCM_SeriesNumber, "1");
    data.putAndInsertString(DCM_InstanceNumber, std::to_string(instance + 1).c_str());
    data.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(side));
    data.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(side));
    data.putAndInsertUint16(DCM_BitsAllocated, 16);
    data.putAndInsertUint16(DCM_BitsStored, 12);
    data.putAndInsertUint16(DCM_HighBit, 11);
    data.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Spreads stored values 0 to 2047 over the grey range, so the brighter middle of the body
    // saturates.
    data.putAndInsertString(DCM_WindowCenter, "1024");
    data.putAndInsertString(DCM_WindowWidth, "2048");
    // A frame time of 40 ms plays at 25 frames a second; single-frame objects carry neither
    // attribute.
    if (frames > 1)
    {
      data.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
      data.putAndInsertString(DCM_FrameTime, "40");
    }

    std::vector<Uint16> pixels(size_t(side) * side * frames);
    // Seeds are distinct for up to 7919 instances a study: study 1 starts at 7919, just after
    // instance 7918 of study 0.
    uint32_t noise = study * 7919u + instance;
    size_t i = 0;
    for (unsigned frame = 0; frame < frames; frame++)
    {
      // The body's centre moves one pixel per frame, from -32 at frame 0 to 31 at frame 63, and
      // starts over at frame 64.
      const int shift = int(frame % 64) - 32;
      for (unsigned y = 0; y < side; y++)
      {
        for (unsigned x = 0; x < side; x++)
        {
          noise = noise * 1664525u + 1013904223u;
          const int dx = int(x) - int(side / 2) - shift, dy = int(y) - int(side / 2);
          // Brightness falls with the squared distance from the centre: at side 512, 100 pixels
          // away gives 4095 - 10000 * 4095 / 131073 = 3783. Negative results become 0, as they
          // would wrap in a Uint16. The noise adds its top four bits, 0 to 15, because the low
          // bits of such a generator repeat quickly.
          const int body = 4095 - (dx * dx + dy * dy) * 4095 / int(side * side / 2 + 1);
          pixels[i++] = static_cast<Uint16>((body < 0 ? 0 : body) + (noise >> 28));
        }
      }
    }
    data.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  }

  bool WriteFile(const std::string& path, unsigned study, unsigned instance, unsigned side,
                 std::string& error)
  {
    DcmFileFormat file;
    FillDataset(*file.getDataset(), study, instance, side, 1);
    const OFCondition saved = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    if (saved.bad())
    {
      error = "Cannot write " + path + ": " + saved.text();
      return false;
    }
    return true;
  }
}

bool MakeBenchObject(std::string& bytes, unsigned side, unsigned frames, std::string& error)
{
  DcmFileFormat file;
  FillDataset(*file.getDataset(), 0, 0, side, frames);
  // Written whole into memory: the stream's buffer is as large as the file.
  file.validateMetaInfo(EXS_LittleEndianExplicit);
  // The meta header has to be complete by now to be counted. Nothing drains the stream during the
  // write, so a buffer too small would end in a bad status; the extra 1024 bytes are headroom.
  const Uint32 length = file.calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength) + 1024;
  bytes.assign(length, '\0');
  DcmOutputBufferStream stream(&bytes[0], length);
  file.transferInit();
  const OFCondition written = file.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
  file.transferEnd();
  if (written.bad())
  {
    error = std::string("Cannot write the object: ") + written.text();
    return false;
  }
  void* buffer = nullptr;
  offile_off_t used = 0;
  // The stream wrote straight into bytes, so only the used length is needed here, to cut off the
  // unused tail.
  stream.flushBuffer(buffer, used);
  bytes.resize(static_cast<size_t>(used));
  return true;
}

bool WriteBenchStore(const std::string& directory, const BenchStoreShape& shape,
                     std::string& error)
{
  for (unsigned study = 0; study < shape.studies; study++)
  {
    const std::string folder = directory + "/study" + std::to_string(study);
    std::error_code code;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is not an error.
    std::filesystem::create_directories(folder, code);
    if (code)
    {
      error = "Cannot create " + folder + ": " + code.message();
      return false;
    }
    for (unsigned instance = 0; instance < shape.instancesPerStudy; instance++)
    {
      if (!WriteFile(folder + "/" + std::to_string(instance) + ".dcm", study, instance, shape.side,
                     error))
      {
        return false;
      }
    }
  }
  return true;
}

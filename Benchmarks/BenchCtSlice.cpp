/*
 * Fills a dataset with one CT slice whose identity and image attributes are the same on each call;
 * only the pixel values come from the caller.
 */
#include "BenchCtSlice.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

void PutBenchCtSlice(DcmDataset& d, const std::vector<Uint16>& pixels)
{
  d.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  d.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.1.1");
  d.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.1");
  d.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.1.0");
  d.putAndInsertString(DCM_Modality, "CT");
  d.putAndInsertUint16(DCM_Rows, BenchCtSide);
  d.putAndInsertUint16(DCM_Columns, BenchCtSide);
  d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  d.putAndInsertUint16(DCM_BitsAllocated, 16);
  d.putAndInsertUint16(DCM_BitsStored, 12);
  d.putAndInsertUint16(DCM_HighBit, 11);
  d.putAndInsertUint16(DCM_PixelRepresentation, 0);
  // Callers must pass 512 * 512 = 262144 values: the length written is the vector's own, whatever
  // Rows and Columns say.
  d.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
}

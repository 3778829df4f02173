/*
 * Builds DICOM objects in memory with DCMTK and turns them into Part 10 byte strings. The image
 * builders fill a fresh data set and hand the object to the caller, who can pass it to ToBytes or
 * ToRleBytes; the latter compresses the data set first and then writes through the former.
 * NestedSequences splices hand-made bytes into an image written that way, so it depends on the
 * element order that Identify gives. FromBytes goes the other way and parses bytes into an object.
 * Calls share nothing but DCMTK's global codec list, which ToRleBytes changes while it runs.
 */
#include "DicomFixtures.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcrlecce.h>
#include <dcmtk/dcmdata/dcrlecp.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <stdexcept>

namespace
{
  // Turns a bad DCMTK status into an exception whose text starts with the step's name, so a
  // fixture that can't be built stops the test there.
  void Check(const OFCondition& condition, const char* what)
  {
    if (condition.bad())
    {
      throw std::runtime_error(std::string(what) + ": " + condition.text());
    }
  }

  // The UIDs are fixed, so objects made here share one identity. Modality has to stay the last
  // element of group 0008: NestedSequences inserts (0008,1140) right behind it, and an element
  // between the two tags would end up out of order.
  void Identify(DcmDataset& dataset)
  {
    Check(dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage), "SOP class");
    Check(dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4"), "SOP instance");
    Check(dataset.putAndInsertString(DCM_StudyInstanceUID, "1.2"), "study");
    Check(dataset.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3"), "series");
    Check(dataset.putAndInsertString(DCM_Modality, "OT"), "modality");
  }

  // Low byte first whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
  void LittleEndian32(std::string& bytes, uint32_t value)
  {
    for (int i = 0; i < 4; i++)
    {
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }

  // Group and element are swapped separately, not as one 32-bit number: (0008,1140) becomes 08 00
  // 40 11.
  void Tag(std::string& bytes, uint16_t group, uint16_t element)
  {
    bytes += static_cast<char>(group & 0xFF);
    bytes += static_cast<char>(group >> 8);
    bytes += static_cast<char>(element & 0xFF);
    bytes += static_cast<char>(element >> 8);
  }
}


// The number of samples is not compared with columns x rows x frames; the caller answers for that.
std::unique_ptr<DcmFileFormat> GreyObject(uint16_t columns, uint16_t rows, uint32_t frames,
                                          const std::vector<uint16_t>& samples, uint16_t bitsStored,
                                          bool signedPixels, const char* photometric)
{
  std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
  DcmDataset& dataset = *file->getDataset();
  Identify(dataset);
  Check(dataset.putAndInsertUint16(DCM_Rows, rows), "rows");
  Check(dataset.putAndInsertUint16(DCM_Columns, columns), "columns");
  Check(dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1), "samples");
  Check(dataset.putAndInsertString(DCM_PhotometricInterpretation, photometric), "photometric");
  Check(dataset.putAndInsertUint16(DCM_BitsAllocated, 16), "bits allocated");
  Check(dataset.putAndInsertUint16(DCM_BitsStored, bitsStored), "bits stored");
  // Bits count from 0, so 12 bits stored put the high bit at 11. `bitsStored` must be at least 1.
  Check(dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bitsStored - 1)), "high bit");
  Check(dataset.putAndInsertUint16(DCM_PixelRepresentation, signedPixels ? 1 : 0), "representation");
  // Without this element an image has one frame. The value goes in as decimal text because its VR
  // is IS, a string type.
  if (frames > 1)
  {
    Check(dataset.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str()), "frames");
  }
  Check(dataset.putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size())),
        "pixels");
  return file;
}


std::unique_ptr<DcmFileFormat> RgbObject(uint16_t columns, uint16_t rows, const std::vector<uint8_t>& samples)
{
  std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
  DcmDataset& dataset = *file->getDataset();
  Identify(dataset);
  Check(dataset.putAndInsertUint16(DCM_Rows, rows), "rows");
  Check(dataset.putAndInsertUint16(DCM_Columns, columns), "columns");
  Check(dataset.putAndInsertUint16(DCM_SamplesPerPixel, 3), "samples");
  Check(dataset.putAndInsertString(DCM_PhotometricInterpretation, "RGB"), "photometric");
  // 0 means the bytes run R, G, B pixel after pixel, so a 2 x 2 image needs 12 of them.
  Check(dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0), "planar");
  Check(dataset.putAndInsertUint16(DCM_BitsAllocated, 8), "bits allocated");
  Check(dataset.putAndInsertUint16(DCM_BitsStored, 8), "bits stored");
  Check(dataset.putAndInsertUint16(DCM_HighBit, 7), "high bit");
  Check(dataset.putAndInsertUint16(DCM_PixelRepresentation, 0), "representation");
  Check(dataset.putAndInsertUint8Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size())),
        "pixels");
  return file;
}


std::string EncapsulatedDocumentFile(const char* sopClass, const char* mimeType, const std::string& value,
                                     int64_t statedLength)
{
  DcmFileFormat file;
  DcmDataset& dataset = *file.getDataset();
  dataset.putAndInsertString(DCM_SOPClassUID, sopClass);
  dataset.putAndInsertString(DCM_SOPInstanceUID, "1.1.1");
  dataset.putAndInsertString(DCM_StudyInstanceUID, "1");
  dataset.putAndInsertString(DCM_SeriesInstanceUID, "1.1");
  dataset.putAndInsertString(DCM_Modality, "DOC");
  dataset.putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(value.data()),
                                 static_cast<unsigned long>(value.size()));
  if (mimeType != nullptr)
  {
    dataset.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, mimeType);
  }
  // A length of 0 is written; only a negative one leaves the element out. The 64-bit parameter has
  // room for that marker beside the full 32-bit range.
  if (statedLength >= 0)
  {
    dataset.putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(statedLength));
  }
  return ToBytes(file);
}


OFCondition FromBytes(DcmFileFormat& file, const std::string& bytes)
{
  DcmInputBufferStream stream;
  stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  // Tells the parser that no more bytes will follow, so a cut object ends in an error instead of a
  // wait for the rest.
  stream.setEos();
  file.transferInit();
  const OFCondition read = file.read(stream);
  file.transferEnd();
  return read;
}


std::string ToBytes(DcmFileFormat& file, E_TransferSyntax transferSyntax)
{
  Check(file.validateMetaInfo(transferSyntax), "meta header");
  // The stream writes into fixed memory and can't grow it, so the size is worked out beforehand,
  // with some slack on top.
  const Uint32 length = file.calcElementLength(transferSyntax, EET_ExplicitLength) + 4096;
  std::string bytes(length, '\0');
  DcmOutputBufferStream stream(&bytes[0], length);
  DcmWriteCache cache;
  file.transferInit();
  const OFCondition written = file.write(stream, transferSyntax, EET_ExplicitLength, &cache);
  file.transferEnd();
  // Checked only after transferEnd, so the object's transfer state is closed even when this
  // throws.
  Check(written, "write");
  void* buffer = nullptr;
  offile_off_t size = 0;
  // Gives the number of bytes really written; they start at the front of `bytes`, so cutting off
  // the unused tail is enough.
  stream.flushBuffer(buffer, size);
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}


std::string ToRleBytes(DcmFileFormat& file)
{
  // An encoder of the test's own, in the list only while it is used.
  DcmRLECodecEncoder encoder;
  DcmRLECodecParameter parameter;
  Check(DcmCodecList::registerCodec(&encoder, nullptr, &parameter), "RLE encoder");
  DcmRLERepresentationParameter representation;
  const OFCondition changed = file.getDataset()->chooseRepresentation(EXS_RLELossless, &representation);
  // The list holds a pointer to the local encoder, so it must go before this function returns or
  // throws; that is why `changed` is checked afterwards.
  DcmCodecList::deregisterCodec(&encoder);
  Check(changed, "RLE");
  // The data set now holds the RLE form, so writing it needs no encoder. The caller's object stays
  // changed.
  return ToBytes(file, EXS_RLELossless);
}


std::string NestedSequences(size_t depth)
{
  std::unique_ptr<DcmFileFormat> image = GreyObject(2, 2, 1, { 0, 1, 2, 3 });
  // The image's data set, then the nested sequences after its last group
  // 0028 element would break DCMTK's ordering; they go first, in a
  // private-free standard sequence tag (Referenced Image Sequence).
  std::string inner = ToBytes(*image, EXS_LittleEndianImplicit);
  // 132 bytes of preamble and "DICM" come first. The group length element takes 12 bytes, its
  // value at offset 8, and counts the meta header bytes after itself: a value of 180 puts the data
  // set at 132 + 12 + 180 = 324.
  const size_t dataSetStart = 132 + [&] {
    // The meta header's group length value follows its 12-byte element header.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(inner.data()) + 132 + 8;
    return 12 + (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }();
  std::string nested;
  // Each level opens a sequence and its one item, both of undefined length (0xFFFFFFFF), so no
  // length has to be computed from the inside out. In implicit VR the length follows the tag
  // directly.
  for (size_t i = 0; i < depth; i++)
  {
    Tag(nested, 0x0008, 0x1140);
    LittleEndian32(nested, 0xFFFFFFFF);
    Tag(nested, 0xFFFE, 0xE000);
    LittleEndian32(nested, 0xFFFFFFFF);
  }
  // Closes from the innermost level outwards, the item before its sequence. A level costs 16 bytes
  // here and 16 above, so a depth of 3 adds 96 bytes and a depth of 0 adds none.
  for (size_t i = 0; i < depth; i++)
  {
    Tag(nested, 0xFFFE, 0xE00D);
    LittleEndian32(nested, 0);
    Tag(nested, 0xFFFE, 0xE0DD);
    LittleEndian32(nested, 0);
  }
  // (0008,1140) sorts after the identifying elements of group 0008 below
  // it and before group 0020: inserted after (0008,0060) Modality, which
  // ends group 0008 here.
  const std::string modality = std::string("\x08\x00\x60\x00", 4);
  // Starting at the data set keeps bytes of the meta header from matching.
  const size_t at = inner.find(modality, dataSetStart);
  if (at == std::string::npos)
  {
    throw std::runtime_error("the fixture has no modality element");
  }
  // Implicit VR has a 4-byte tag, a 4-byte length and then the value: "OT" has length 2, so `end`
  // is `at` + 10.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(inner.data()) + at + 4;
  const size_t end = at + 8 + (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  // The meta header's group length doesn't cover the data set, so it still holds after the
  // insertion.
  inner.insert(end, nested);
  return inner;
}

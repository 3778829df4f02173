// Small DICOM objects written with DCMTK for the renderer's tests, and the
// hostile byte strings no toolkit would write.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A grey image of `frames` frames, 16 bits allocated, with the given samples
// (columns x rows x frames, frame after frame).
std::unique_ptr<DcmFileFormat> GreyObject(uint16_t columns, uint16_t rows, uint32_t frames,
                                          const std::vector<uint16_t>& samples, uint16_t bitsStored = 12,
                                          bool signedPixels = false, const char* photometric = "MONOCHROME2");

// An 8-bit RGB image, interleaved samples.
std::unique_ptr<DcmFileFormat> RgbObject(uint16_t columns, uint16_t rows, const std::vector<uint8_t>& samples);

// A Part 10 file in the given transfer syntax (DCMTK must be able to write it).
std::string ToBytes(DcmFileFormat& file, E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit);

// An encapsulated document of study "1", series "1.1", object "1.1.1", as
// explicit VR little endian; `mimeType` null: no MIME Type element;
// `statedLength` -1: no Encapsulated Document Length.
std::string EncapsulatedDocumentFile(const char* sopClass, const char* mimeType, const std::string& value,
                                     int64_t statedLength = -1);

// Reads bytes as DCMTK reads a file of them, with its default limits.
OFCondition FromBytes(DcmFileFormat& file, const std::string& bytes);

// The object compressed with DCMTK's RLE encoder, as a Part 10 file.
std::string ToRleBytes(DcmFileFormat& file);

// A Part 10 file, implicit VR little endian, whose data set holds `depth`
// sequences each in the one item of the one above, then an image of 2 x 2.
std::string NestedSequences(size_t depth);

// The stored pixel data decoded and written again in another transfer
// syntax, losslessly.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <string>

class DcmFileFormat;

// Brings the data set's pixel data into a representation DCMTK writes in
// `target` (Explicit or Implicit VR Little Endian, Deflated, RLE Lossless,
// JPEG Lossless SV1 or JPEG-LS Lossless): compressed pixel data is decoded
// (JPEG and JPEG-LS by DCMTK, JPEG 2000 by OpenJPEG, one frame after the
// other), then encoded anew when `target` is compressed. A data set without
// pixel data, or one going from an uncompressed syntax to another, is left
// as it is: DCMTK's writer changes the byte order. Beside the pixel data,
// only what the decoded samples need changes: Photometric Interpretation RGB
// where the decoder gives RGB (JPEG's YCbCr, JPEG 2000's component
// transforms), Planar Configuration as the samples are laid out; Derivation
// Description stays as stored, whatever the encoder writes. False, with the
// reason, when the header does not hold together, the decoded pixels would
// pass maximumTranscodedPixelBytes, or the pixel data does not decode or
// encode.
bool Transcode(DcmFileFormat& file, E_TransferSyntax target, std::string& problem);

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
// other), then encoded anew when `target` is compressed; Derivation
// Description stays as stored, whatever the encoder writes. A data set without
// pixel data is left as it is. Changes what the new representation needs:
// Photometric Interpretation RGB and Planar Configuration 0 for decoded
// YCbCr colour. False, with the reason, when the header does not hold
// together, the decoded pixels would pass maximumTranscodedPixelBytes, or
// the pixel data does not decode or encode.
bool Transcode(DcmFileFormat& file, E_TransferSyntax target, std::string& problem);

// The first frame of a JPEG 2000 object decoded with OpenJPEG, put back into
// its data set as native pixel data, so that DCMTK's image module, which has
// no JPEG 2000 decoder, renders it like any uncompressed image.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <string>

class DcmDataset;

bool IsJpeg2000(E_TransferSyntax transferSyntax);

// Replaces the data set's pixel data by its first frame, decoded, as native
// little-endian samples (one frame, colour interleaved). False, with the
// reason in error, when the frame cannot be found or decoded; the data set
// may then be left half changed.
bool DecodeFirstJpeg2000Frame(DcmDataset& dataset, std::string& error);

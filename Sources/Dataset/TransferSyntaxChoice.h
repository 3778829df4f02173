// Which transfer syntax a DICOM answer takes, from what the client asked
// and what the object was stored in.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <string>
#include <vector>

struct ChosenSyntax
{
  bool stored = true;                              // the stored syntax, as stored
  E_TransferSyntax target = EXS_LittleEndianExplicit;  // else the one to transcode to
};

// The first item of `asked` the plugin can give: `*` or the stored syntax
// as stored; Explicit or Implicit VR Little Endian, Deflated Explicit VR
// Little Endian, RLE Lossless, JPEG Lossless SV1 or JPEG-LS Lossless,
// transcoded, when the stored syntax is one the plugin decodes. False, with
// the refusal line naming the parameter, when none is.
bool ChooseTransferSyntax(const std::vector<std::string>& asked, E_TransferSyntax stored, ChosenSyntax& chosen,
                          std::string& problem);

// Whether the plugin decodes pixel data stored in `syntax`.
bool CanDecode(E_TransferSyntax syntax);

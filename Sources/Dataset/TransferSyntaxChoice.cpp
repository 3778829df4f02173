/*
 * Picks the transfer syntax of an answer by walking the client's list in order and taking the
 * first item that can be met, either by the stored bytes or by a lossless transcoding. Whether the
 * stored syntax decodes is settled once, through CanDecode, which depends on the codecs registered
 * with DCMTK at that moment.
 */
#include "Dataset/TransferSyntaxChoice.h"

#include "Rendering/Jpeg2000Frame.h"

#include <dcmtk/dcmdata/dccodec.h>

namespace
{
  // The syntaxes written losslessly from any decoded pixel data.
  const E_TransferSyntax transcodable[] = {
    EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_DeflatedLittleEndianExplicit,
    EXS_RLELossless,          EXS_JPEGProcess14SV1,     EXS_JPEGLSLossless,
  };

  bool IsTranscodable(E_TransferSyntax syntax)
  {
    for (E_TransferSyntax candidate : transcodable)
    {
      if (candidate == syntax)
      {
        return true;
      }
    }
    return false;
  }

  std::string Joined(const std::vector<std::string>& items)
  {
    std::string joined;
    for (const std::string& item : items)
    {
      joined += (joined.empty() ? "" : ",") + item;
    }
    return joined;
  }
}


bool CanDecode(E_TransferSyntax syntax)
{
  const DcmXfer xfer(syntax);
  return syntax != EXS_Unknown &&
         (xfer.isNotEncapsulated() || IsJpeg2000(syntax) ||
          DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit));
}


bool ChooseTransferSyntax(const std::vector<std::string>& asked, E_TransferSyntax stored, ChosenSyntax& chosen,
                          std::string& problem)
{
  const std::string storedUid = DcmXfer(stored).getXferID();
  const bool decodable = CanDecode(stored);
  // For an object stored in JPEG 2000 and asked as 1.2.840.10008.1.2.4.50, 1.2.840.10008.1.2.1,
  // `*`: the first is not in the list of written syntaxes and is passed over, the second is
  // chosen, and `*` is not reached.
  for (const std::string& item : asked)
  {
    if (item == "*" || item == storedUid)
    {
      // Resets to the defaults, `stored` true, whatever the caller's struct held.
      chosen = ChosenSyntax();
      return true;
    }
    // A UID DCMTK does not know becomes EXS_Unknown, which is not in `transcodable`, so the item
    // is skipped.
    const E_TransferSyntax syntax = DcmXfer(item.c_str()).getXfer();
    if (decodable && IsTranscodable(syntax))
    {
      chosen.stored = false;
      chosen.target = syntax;
      return true;
    }
  }
  problem = "Unsupported WADO transferSyntax: " + Joined(asked) + " (the instance is stored in " + storedUid +
            (decodable ? "; the plugin gives it as stored or transcodes it losslessly to 1.2.840.10008.1.2.1, "
                         "1.2.840.10008.1.2, 1.2.840.10008.1.2.1.99, 1.2.840.10008.1.2.5, 1.2.840.10008.1.2.4.70 "
                         "or 1.2.840.10008.1.2.4.80, and never compresses lossily)"
                       : ", which the plugin cannot decode: it gives it only as stored)");
  return false;
}

#include "Rendering/DicomCodecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcrleccd.h>
#include <dcmtk/dcmdata/dcrlecce.h>
#include <dcmtk/dcmdata/dcrlecp.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecext.h>
#include <dcmtk/dcmjpeg/djdeclol.h>
#include <dcmtk/dcmjpeg/djdecpro.h>
#include <dcmtk/dcmjpeg/djdecsps.h>
#include <dcmtk/dcmjpeg/djdecsv1.h>
#include <dcmtk/dcmjpeg/djencsv1.h>
#include <dcmtk/dcmjpls/djcodecd.h>
#include <dcmtk/dcmjpls/djcodece.h>
#include <dcmtk/dcmjpls/djcparam.h>
#include <dcmtk/oflog/oflog.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{
  // The codecs and their parameters, alive from registration to removal:
  // the list keeps pointers to both.
  struct Codecs
  {
    DJCodecParameter jpegParameter{ ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_default, EPC_default };
    DJLSCodecParameter jpegLsParameter{ EJLSUC_default, EJLSPC_restore, OFFalse, OFFalse };
    DcmRLECodecParameter rleParameter;
    DJDecoderBaseline jpegBaseline;
    DJDecoderExtended jpegExtended;
    DJDecoderSpectralSelection jpegSpectralSelection;
    DJDecoderProgressive jpegProgressive;
    DJDecoderP14SV1 jpegLosslessSv1;
    DJDecoderLossless jpegLossless;
    DJLSLosslessDecoder jpegLsLossless;
    DJLSNearLosslessDecoder jpegLsNearLossless;
    DcmRLECodecDecoder rle;
    // The transcoder's lossless encoders, which never give a new SOP
    // Instance UID. JPEG-LS from the raw samples: DCMTK's "cooked" path
    // through its image module hands CharLS values that make it assert, and
    // end the process, on signed data.
    DJCodecParameter jpegEncoderParameter{ ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default };
    DJLSCodecParameter jpegLsEncoderParameter{ OFFalse, 0, 0, 0, 0, 0, OFTrue, EJLSUC_never };
    DJEncoderP14SV1 jpegLosslessSv1Encoder;
    DJLSLosslessEncoder jpegLsLosslessEncoder;
    DcmRLECodecEncoder rleEncoder;
    std::vector<const DcmCodec*> registered;
  };

  // DCMTK loads its data dictionary on first use, and cannot when memory
  // runs out right then (it crashes): it is loaded while the plugin is
  // loaded instead, if the process has not loaded it already.
  const struct DictionaryLoad
  {
    DictionaryLoad() noexcept
    {
      try
      {
        dcmDataDict.isDictionaryLoaded();
      }
      catch (...)
      {
      }
    }
  } dictionaryLoad;

  // Set and cleared only by the plugin's initialisation and finalisation,
  // which the host calls once each, with no request in between.
  std::unique_ptr<Codecs> codecs;

  bool Add(Codecs& set, const DcmCodec& codec, const DcmCodecParameter& parameter)
  {
    if (DcmCodecList::registerCodec(&codec, nullptr, &parameter).bad())
    {
      return false;
    }
    set.registered.push_back(&codec);
    return true;
  }
}


void RegisterDicomCodecs()
{
  if (codecs != nullptr)
  {
    return;
  }
  bool all = false;
  try
  {
#ifdef _WIN32
    // The DLL holds a DCMTK of its own, which no one else configures: its
    // warnings would reach the host's console.
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
#endif
    codecs.reset(new Codecs);
    Codecs& set = *codecs;
    set.registered.reserve(12);
    all = Add(set, set.jpegBaseline, set.jpegParameter) && Add(set, set.jpegExtended, set.jpegParameter) &&
          Add(set, set.jpegSpectralSelection, set.jpegParameter) && Add(set, set.jpegProgressive, set.jpegParameter) &&
          Add(set, set.jpegLosslessSv1, set.jpegParameter) && Add(set, set.jpegLossless, set.jpegParameter) &&
          Add(set, set.jpegLsLossless, set.jpegLsParameter) && Add(set, set.jpegLsNearLossless, set.jpegLsParameter) &&
          Add(set, set.rle, set.rleParameter) &&
          Add(set, set.jpegLosslessSv1Encoder, set.jpegEncoderParameter) &&
          Add(set, set.jpegLsLosslessEncoder, set.jpegLsEncoderParameter) &&
          Add(set, set.rleEncoder, set.rleParameter);
  }
  catch (...)
  {
    DeregisterDicomCodecs();
    throw;
  }
  if (!all)
  {
    DeregisterDicomCodecs();
    throw std::runtime_error("DCMTK refused a codec of compressed pixel data");
  }
}


void DeregisterDicomCodecs() noexcept
{
  if (codecs == nullptr)
  {
    return;
  }
  for (const DcmCodec* codec : codecs->registered)
  {
    DcmCodecList::deregisterCodec(codec);
  }
  codecs.reset();
}

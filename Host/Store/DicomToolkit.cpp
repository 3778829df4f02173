// The DICOM toolkit's process-wide set-up: its decoders of compressed pixel
// data, its own console logging, its data dictionary.
//
// Decoders are registered once here, never per request: the toolkit's codec
// list must not change while other threads decode.
#include "Store/DicomToolkit.h"

#include "Log/HostLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

void StartDicomToolkit()
{
  // The toolkit would print its own warnings in its own format; the host
  // reports what matters in its log instead.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);

  // Some writers store known tags with VR UN; read by their dictionary VR,
  // a UID is a UID and not a hex dump of its bytes.
  dcmEnableUnknownVRConversion.set(OFTrue);
  // Some writers encode the data set in implicit VR under an explicit-VR
  // transfer syntax (pydicom's SC_rgb_jpeg.dcm, from highdicom 0.1.0); the
  // toolkit reads such elements as implicit instead of failing on them.
  dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);

  if (!dcmDataDict.isDictionaryLoaded())
  {
    LogHostWarning("The DICOM data dictionary is not loaded: files without a meta header may be "
                   "misread");
  }

  DJDecoderRegistration::registerCodecs();
  DJLSDecoderRegistration::registerCodecs();
  DcmRLEDecoderRegistration::registerCodecs();
}

void StopDicomToolkit()
{
  DcmRLEDecoderRegistration::cleanup();
  DJLSDecoderRegistration::cleanup();
  DJDecoderRegistration::cleanup();
}

#include "Rendering/DicomParser.h"

#include "Rendering/NestingCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>

bool ParseDicom(DcmFileFormat& file, const std::string& bytes, std::string& problem)
{
  if (!CheckNesting(bytes, problem))
  {
    return false;
  }
  DcmInputBufferStream stream;
  stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  stream.setEos();
  file.transferInit();
  const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
  file.transferEnd();
  if (read.bad())
  {
    problem = std::string("DCMTK cannot read it: ") + read.text();
    return false;
  }
  return true;
}

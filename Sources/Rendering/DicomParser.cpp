#include "Rendering/DicomParser.h"

#include "KelvaneContext.h"
#include "Rendering/NestingCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <zlib.h>

#include <cstring>

namespace
{
  // A deflated data set inflates to at most this (its string may reserve
  // twice as much as it grows). DCMTK is given the inflated bytes: reading a
  // deflated stream, it cannot know what is left of it and would reserve any
  // length an element declares.
  const size_t maximumInflatedSize = size_t(64) << 20;

  // The raw deflate stream after the meta header (PS3.5 A.5), inflated
  // with zlib.
  bool Inflate(const char* bytes, size_t size, size_t start, std::string& inflated, std::string& problem)
  {
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    {
      problem = "zlib cannot start inflating its deflated data set";
      return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + start));
    stream.avail_in = static_cast<uInt>(size - start);
    int status = Z_OK;
    char chunk[65536];
    while (status == Z_OK)
    {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof(chunk);
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t produced = sizeof(chunk) - stream.avail_out;
      if (inflated.size() + produced > maximumInflatedSize)
      {
        inflateEnd(&stream);
        problem = "its deflated data set inflates past " + std::to_string(maximumInflatedSize >> 20) + " MiB";
        return false;
      }
      inflated.append(chunk, produced);
      if (status == Z_BUF_ERROR && stream.avail_in == 0)
      {
        status = Z_STREAM_END;  // what a writer left unterminated
      }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
    {
      problem = "its deflated data set cannot be inflated";
      return false;
    }
    return true;
  }

  template <typename Object>
  OFCondition Read(Object& object, const char* bytes, size_t size, E_TransferSyntax transferSyntax)
  {
    DcmInputBufferStream stream;
    stream.setBuffer(bytes, static_cast<offile_off_t>(size));
    stream.setEos();
    object.transferInit();
    const OFCondition read = object.read(stream, transferSyntax, EGL_noChange, DCM_MaxReadLength);
    object.transferEnd();
    return read;
  }
}


bool ParseDicom(DcmFileFormat& file, const char* bytes, size_t size, std::string& problem)
{
  size_t dataSetStart = 0;
  OFCondition read = EC_Normal;
  switch (CheckNesting(bytes, size, problem, dataSetStart))
  {
    case NestingResult::Refused:
      return false;
    case NestingResult::Deflated:
    {
      // The meta header as it is stored, which names the deflated syntax;
      // then the data set alone, inflated, as the explicit VR little endian it is.
      read = Read(*file.getMetaInfo(), bytes, dataSetStart, EXS_Unknown);
      if (read.bad())
      {
        break;
      }
      std::string inflated;
      if (!Inflate(bytes, size, dataSetStart, inflated, problem) || !CheckDataSetNesting(inflated, problem))
      {
        return false;
      }
      read = Read(*file.getDataset(), inflated.data(), inflated.size(), EXS_LittleEndianExplicit);
      break;
    }
    default:
      read = Read(file, bytes, size, EXS_Unknown);
      break;
  }
  if (read.bad())
  {
    problem = std::string("DCMTK cannot read it: ") + read.text();
    return false;
  }
  return true;
}


bool ParseInstance(DcmFileFormat& file, const std::string& instanceId, const std::string& refusal)
{
  const KelvaneContext& context = KelvaneContext::GetInstance();
  bool parsed = false;
  std::string problem;
  if (!context.UseDicomForInstance(instanceId, [&](const char* bytes, size_t size) {
        parsed = ParseDicom(file, bytes, size, problem);
      }))
  {
    context.LogError("Unable to get the DICOM object of this instance from the Kelvane store");
    return false;
  }
  if (!parsed)
  {
    context.LogError(refusal + problem);
    return false;
  }
  return true;
}


E_TransferSyntax StoredSyntax(DcmFileFormat& file)
{
  OFString uid;
  if (file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good())
  {
    const DcmXfer named(uid.c_str());
    if (named.getXfer() != EXS_Unknown)
    {
      return named.getXfer();
    }
  }
  const E_TransferSyntax original = file.getDataset()->getOriginalXfer();
  return original == EXS_Unknown ? EXS_LittleEndianExplicit : original;
}

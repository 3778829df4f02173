// The fuzz program is its own host: DCMTK's warnings, written for every
// malformed input, would only slow it down.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

inline void SilenceDcmtkLogger()
{
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
}

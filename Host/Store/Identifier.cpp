// Host identifiers of studies, series and instances: opaque, URL-safe and
// stable across restarts, derived from the DICOM UIDs.
//
// An identifier is 128 bits: two 64-bit FNV-1a hashes of the same key with
// different leading bytes, printed as four groups of eight hex digits. The
// key names the kind of object, so a study and a series never share an id.
#include "Store/Identifier.h"

#include <cstdint>
#include <cstdio>

namespace
{
  uint64_t Fnv1a(char seed, const std::string& key)
  {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte)
    {
      hash ^= byte;
      hash *= 1099511628211ull;
    };
    mix(static_cast<unsigned char>(seed));
    for (char c : key)
    {
      mix(static_cast<unsigned char>(c));
    }
    return hash;
  }

  std::string MakeId(const std::string& key)
  {
    const uint64_t high = Fnv1a('a', key);
    const uint64_t low = Fnv1a('b', key);
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%08x-%08x-%08x",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>(high & 0xffffffffu),
                  static_cast<unsigned>(low >> 32), static_cast<unsigned>(low & 0xffffffffu));
    return text;
  }
}

// UIDs hold no '|', so joining with it keeps keys of different UIDs apart.
std::string MakeStudyId(const std::string& studyUid)
{
  return MakeId("study|" + studyUid);
}

std::string MakeSeriesId(const std::string& studyUid, const std::string& seriesUid)
{
  return MakeId("series|" + studyUid + "|" + seriesUid);
}

std::string MakeInstanceId(const std::string& studyUid, const std::string& seriesUid,
                           const std::string& sopInstanceUid)
{
  return MakeId("instance|" + studyUid + "|" + seriesUid + "|" + sopInstanceUid);
}

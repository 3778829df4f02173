/*
 * Supplies DICOM bytes as strings, either read whole from a sample directory fixed at build time
 * or built in memory.
 */
#include "SampleFiles.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

std::string ReadSampleDicom(const std::string& name)
{
  const std::string path = std::string(KELVANE_SAMPLE_DICOM_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    throw std::runtime_error("cannot read the sample DICOM file " + path + " (is python3-pydicom installed?)");
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


std::string GeneratedDicom()
{
  std::string bytes(128, '\0');
  bytes += "DICM";
  // Two rounds of 256 values after the 128 zero bytes and the 4-byte marker give 644 bytes.
  for (int round = 0; round < 2; round++)
  {
    for (int i = 0; i < 256; i++)
    {
      bytes += static_cast<char>(i);
    }
  }
  return bytes;
}

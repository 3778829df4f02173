/*
 * Loads the red, green and blue tables and reduces their entries to 8 bits, whichever way the
 * words pack them. The tables share one length and one first value, which Look uses to turn an
 * index into an entry. A failed Read can leave some tables filled and others not, so the object is
 * usable only after it returned true.
 */
#include "Rendering/PaletteTable.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

namespace
{
  struct Colour
  {
    const char* name;
    DcmTagKey descriptor;
    DcmTagKey data;
  };

  // The order is that of tables_, where Look takes 0 as red, 1 as green and 2 as blue.
  const Colour colours[3] = {
    { "red", DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData },
    { "green", DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData },
    { "blue", DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData },
  };
}


bool PaletteTable::Read(DcmDataset& dataset, bool signedIndices, std::string& problem)
{
  for (int c = 0; c < 3; c++)
  {
    const Colour& colour = colours[c];
    Uint16 descriptor[3] = {};
    for (unsigned long i = 0; i < 3; i++)
    {
      if (dataset.findAndGetUint16(colour.descriptor, descriptor[i], i).bad())
      {
        problem = std::string("its ") + colour.name + " palette descriptor cannot be read";
        return false;
      }
    }
    // A 16-bit count cannot hold 65536, so 0 stands for it.
    const size_t entries = descriptor[0] == 0 ? 65536 : descriptor[0];
    // The same word reads differently by the pixels' sign: 0xFF00 is -256 for signed indices and
    // 65280 for unsigned ones.
    const int64_t first = signedIndices ? int64_t(static_cast<Sint16>(descriptor[1])) : int64_t(descriptor[1]);
    const Uint16 bits = descriptor[2];
    // Look clamps against a single entries_ for all three tables; a shorter table among them would
    // be read past its end.
    if (c > 0 && (entries != entries_ || first != first_))
    {
      problem = "its palette tables differ in length or first value";
      return false;
    }
    entries_ = entries;
    first_ = first;

    const Uint16* words = nullptr;
    unsigned long count = 0;
    if (dataset.findAndGetUint16Array(colour.data, words, &count).bad() || words == nullptr)
    {
      problem = std::string("its ") + colour.name + " palette data cannot be read (segmented tables are not)";
      return false;
    }
    std::vector<uint8_t>& table = tables_[c];
    table.resize(entries);
    if (count >= entries)
    {
      // One entry a word. An 8-bit table may hold its entries in the high bytes.
      bool highBytes = bits > 8;
      for (size_t i = 0; i < entries && !highBytes; i++)
      {
        // One word above 0xFF decides for the whole table: 0x1200 then gives 0x12. If none is, an
        // 8-bit table's low bytes are its entries.
        highBytes = words[i] > 0xFF;
      }
      for (size_t i = 0; i < entries; i++)
      {
        table[i] = static_cast<uint8_t>(highBytes ? words[i] >> 8 : words[i]);
      }
    }
    else if (bits == 8 && count * 2 >= entries)
    {
      // Two 8-bit entries a word, the first in its low byte.
      for (size_t i = 0; i < entries; i++)
      {
        // Entry 5 is the high byte of word 2, entry 4 its low byte.
        const Uint16 word = words[i / 2];
        table[i] = static_cast<uint8_t>(i % 2 == 0 ? word & 0xFF : word >> 8);
      }
    }
    else
    {
      problem = std::string("its ") + colour.name + " palette holds " + std::to_string(count) +
                " words for " + std::to_string(entries) + " entries";
      return false;
    }
  }
  return true;
}

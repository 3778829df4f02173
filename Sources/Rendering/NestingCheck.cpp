#include "Rendering/NestingCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
  const uint32_t undefinedLength = 0xFFFFFFFF;
  const uint64_t noEnd = UINT64_MAX;

  struct Container
  {
    enum Kind
    {
      Sequence,
      Item,
      Fragments
    } kind;
    uint64_t end;      // noEnd when it ends at a delimiter
    bool explicitVr;   // of the elements inside
  };

  class Walk
  {
  public:
    Walk(const char* data, size_t size) :
      data_(reinterpret_cast<const uint8_t*>(data)),
      size_(size)
    {
    }

    // The object's meta header, then its data set. A deflated data set is
    // not walked: `deflated` is set and `dataSetStart` names its first byte.
    bool Run(std::string& problem, bool& deflated, size_t& dataSetStart);

    // A data set alone, in explicit VR little endian.
    bool RunDataSet(std::string& problem)
    {
      return Elements(problem);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool bigEndian_ = false;
    bool explicitVr_ = true;
    std::vector<Container> open_;
    size_t sequences_ = 0;
    size_t elements_ = 0;

    bool Has(size_t bytes) const
    {
      return size_ >= offset_ && size_ - offset_ >= bytes;
    }

    // DCMTK reserves a value's declared length before it finds the stream
    // short: a length of 4 GiB in a small object would cost that much.
    static bool PastTheEnd(std::string& problem)
    {
      problem = "an element's value runs past the end of the object";
      return false;
    }

    uint16_t Read16(size_t at, bool big) const
    {
      const uint8_t* p = data_ + at;
      return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }

    uint32_t Read32(size_t at, bool big) const
    {
      const uint8_t* p = data_ + at;
      return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                 : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }

    // Two upper-case letters that name a VR of the standard.
    bool ExplicitVr(size_t at, DcmVR& vr) const
    {
      const char name[3] = { static_cast<char>(data_[at]), static_cast<char>(data_[at + 1]), '\0' };
      if (name[0] < 'A' || name[0] > 'Z' || name[1] < 'A' || name[1] > 'Z')
      {
        return false;
      }
      vr.setVR(name);
      return vr.isStandard() && vr.getEVR() != EVR_UNKNOWN;
    }

    // How DCMTK reads the two bytes after a tag in explicit VR: as the VR
    // they name, as an unknown VR (of a 4-byte length when they are two
    // letters, else of a 2-byte one), or, when the process has set DCMTK to
    // accept implicit elements among explicit ones, a non-standard VR as
    // the start of an implicit element (false).
    bool ReadsAsExplicit(size_t at, DcmVR& vr) const
    {
      const char name[3] = { static_cast<char>(data_[at]), static_cast<char>(data_[at + 1]), '\0' };
      vr.setVR(name);
      return vr.isStandard() || !dcmAcceptUnexpectedImplicitEncoding.get();
    }

    bool ReadMetaHeader(std::string& transferSyntax);
    void GuessEncoding();
    void Close(Container::Kind kind);
    bool Push(Container::Kind kind, uint64_t end, bool explicitVr, std::string& problem);
    bool Elements(std::string& problem);
  };


  // Group 0002, explicit VR little endian; it names the data set's transfer syntax.
  bool Walk::ReadMetaHeader(std::string& transferSyntax)
  {
    while (Has(8) && Read16(offset_, false) == 0x0002)
    {
      const uint16_t element = Read16(offset_ + 2, false);
      DcmVR vr;
      uint32_t length = 0;
      size_t header = 8;
      if (ExplicitVr(offset_ + 4, vr) && vr.usesExtendedLengthEncoding())
      {
        if (!Has(12))
        {
          return false;
        }
        length = Read32(offset_ + 8, false);
        header = 12;
      }
      else if (vr.getEVR() != EVR_UNKNOWN)
      {
        length = Read16(offset_ + 6, false);
      }
      else
      {
        length = Read32(offset_ + 4, false);
      }
      offset_ += header;
      if (length == undefinedLength || !Has(length))
      {
        return false;
      }
      if (element == 0x0010)
      {
        transferSyntax.assign(reinterpret_cast<const char*>(data_ + offset_), length);
        while (!transferSyntax.empty() && (transferSyntax.back() == '\0' || transferSyntax.back() == ' '))
        {
          transferSyntax.pop_back();
        }
      }
      offset_ += length;
    }
    return true;
  }


  // A data set without a meta header: its byte order from its first group
  // number, which is small, and explicit VR when two letters follow the tag.
  void Walk::GuessEncoding()
  {
    if (!Has(8))
    {
      return;
    }
    bigEndian_ = Read16(offset_, false) > 0x00FF && Read16(offset_, true) <= 0x00FF;
    DcmVR vr;
    explicitVr_ = ExplicitVr(offset_ + 4, vr);
  }


  // A delimiter closes the innermost container of its kind and what is
  // still open inside it.
  void Walk::Close(Container::Kind kind)
  {
    for (size_t i = open_.size(); i > 0; i--)
    {
      const Container::Kind found = open_[i - 1].kind;
      if (found == kind || (kind == Container::Sequence && found == Container::Fragments))
      {
        while (open_.size() >= i)
        {
          if (open_.back().kind == Container::Sequence)
          {
            sequences_--;
          }
          open_.pop_back();
        }
        return;
      }
    }
  }


  bool Walk::Push(Container::Kind kind, uint64_t end, bool explicitVr, std::string& problem)
  {
    // Items inside items, which no valid object has, count as levels too.
    if ((kind == Container::Sequence && ++sequences_ > maximumSequenceDepth) ||
        open_.size() >= 2 * maximumSequenceDepth + 1)
    {
      problem = "its sequences are nested more than " + std::to_string(maximumSequenceDepth) + " levels deep";
      return false;
    }
    open_.push_back(Container{ kind, end, explicitVr });
    return true;
  }


  bool Walk::Run(std::string& problem, bool& deflated, size_t& dataSetStart)
  {
    deflated = false;
    if (size_ >= 132 && std::memcmp(data_ + 128, "DICM", 4) == 0)
    {
      offset_ = 132;
    }
    std::string transferSyntax;
    if (!ReadMetaHeader(transferSyntax))
    {
      return true;  // a broken meta header: DCMTK refuses it
    }
    const DcmXfer xfer(transferSyntax.c_str());
    if (transferSyntax.empty() || xfer.getXfer() == EXS_Unknown)
    {
      GuessEncoding();
    }
    else
    {
      if (xfer.getStreamCompression() != ESC_none)
      {
        deflated = true;
        dataSetStart = offset_;
        return true;
      }
      bigEndian_ = xfer.getByteOrder() == EBO_BigEndian;
      explicitVr_ = xfer.isExplicitVR();
    }
    return Elements(problem);
  }


  bool Walk::Elements(std::string& problem)
  {
    while (true)
    {
      while (!open_.empty() && open_.back().end != noEnd && offset_ >= open_.back().end)
      {
        if (open_.back().kind == Container::Sequence)
        {
          sequences_--;
        }
        open_.pop_back();
      }
      if (!Has(8))
      {
        return true;
      }
      if (++elements_ > maximumElementCount)
      {
        problem = "it holds more than " + std::to_string(maximumElementCount) + " elements";
        return false;
      }

      const bool explicitVr = open_.empty() ? explicitVr_ : open_.back().explicitVr;
      const uint16_t group = Read16(offset_, bigEndian_);
      const uint16_t element = Read16(offset_ + 2, bigEndian_);

      // Items and delimiters: a tag and a four-byte length in every encoding.
      if (group == 0xFFFE)
      {
        const uint32_t length = Read32(offset_ + 4, bigEndian_);
        offset_ += 8;
        const bool fragments = !open_.empty() && open_.back().kind == Container::Fragments;
        if (element == 0xE000 && !fragments)
        {
          if (!Push(Container::Item, length == undefinedLength ? noEnd : uint64_t(offset_) + length, explicitVr,
                    problem))
          {
            return false;
          }
        }
        else if (element == 0xE00D)
        {
          Close(Container::Item);
        }
        else if (element == 0xE0DD)
        {
          Close(Container::Sequence);
        }
        else if (length != undefinedLength)
        {
          if (!Has(length))
          {
            return PastTheEnd(problem);
          }
          offset_ += length;
        }
        continue;
      }

      DcmVR vr;
      uint32_t length = 0;
      size_t header = 8;
      if (explicitVr && ReadsAsExplicit(offset_ + 4, vr))
      {
        if (vr.usesExtendedLengthEncoding())
        {
          if (!Has(12))
          {
            return true;
          }
          length = Read32(offset_ + 8, bigEndian_);
          header = 12;
        }
        else
        {
          length = Read16(offset_ + 6, bigEndian_);
        }
      }
      else
      {
        // Implicit VR, or an element of an explicit-VR object written
        // implicitly, which DCMTK reads so when the process has told it to.
        length = Read32(offset_ + 4, bigEndian_);
        vr = DcmTag(group, element).getVR();
      }
      offset_ += header;

      const bool undefined = length == undefinedLength;
      const uint64_t end = undefined ? noEnd : uint64_t(offset_) + length;
      if (group == 0x7FE0 && element == 0x0010 && undefined)
      {
        if (!Push(Container::Fragments, noEnd, explicitVr, problem))
        {
          return false;
        }
      }
      else if (vr.getEVR() == EVR_SQ || undefined)
      {
        // An unknown element of undefined length is read as a sequence of
        // implicit VR, as the standard says for UN.
        const bool inner = vr.getEVR() == EVR_SQ ? explicitVr : false;
        if (!Push(Container::Sequence, end, inner, problem))
        {
          return false;
        }
      }
      else
      {
        if (!Has(length))
        {
          return PastTheEnd(problem);
        }
        offset_ += length;
      }
    }
  }
}


NestingResult CheckNesting(const char* object, size_t size, std::string& problem, size_t& dataSetStart)
{
  Walk walk(object, size);
  bool deflated = false;
  if (!walk.Run(problem, deflated, dataSetStart))
  {
    return NestingResult::Refused;
  }
  return deflated ? NestingResult::Deflated : NestingResult::Fine;
}


bool CheckDataSetNesting(const std::string& dataSet, std::string& problem)
{
  Walk walk(dataSet.data(), dataSet.size());
  return walk.RunDataSet(problem);
}

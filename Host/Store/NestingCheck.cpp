#include "Store/NestingCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace
{
  const uint32_t undefinedLength = 0xFFFFFFFF;
  const uint64_t noEnd = UINT64_MAX;
  const size_t bufferSize = 64 * 1024;

  // Bytes read forwards through a fixed buffer; values are skipped unread.
  class Reader
  {
  public:
    virtual ~Reader() = default;

    // The next n bytes (n <= bufferSize), left unread; false at the end.
    bool Peek(uint8_t* out, size_t n)
    {
      while (end_ - begin_ < n)
      {
        if (begin_ > 0)
        {
          std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
          end_ -= begin_;
          begin_ = 0;
        }
        const size_t got = Fill(buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0)
        {
          return false;
        }
        end_ += got;
      }
      std::memcpy(out, buffer_.data() + begin_, n);
      return true;
    }

    // False when fewer than n bytes are left.
    bool Skip(uint64_t n)
    {
      const uint64_t buffered = end_ - begin_;
      if (n <= buffered)
      {
        begin_ += static_cast<size_t>(n);
      }
      else
      {
        begin_ = end_ = 0;
        if (!Discard(n - buffered))
        {
          return false;
        }
      }
      position_ += n;
      return true;
    }

    // Up to max of the next bytes, consumed; 0 at the end.
    size_t ReadSome(uint8_t* out, size_t max)
    {
      size_t got = 0;
      if (end_ > begin_)
      {
        got = std::min(max, end_ - begin_);
        std::memcpy(out, buffer_.data() + begin_, got);
        begin_ += got;
      }
      else
      {
        got = Fill(out, max);
      }
      position_ += got;
      return got;
    }

    uint64_t Position() const { return position_; }

  protected:
    // Up to max bytes past those buffered; 0 at the end.
    virtual size_t Fill(uint8_t* out, size_t max) = 0;
    // Passes n bytes past those buffered; false when fewer are left.
    virtual bool Discard(uint64_t n) = 0;

  private:
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(bufferSize);
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t position_ = 0;
  };

  class FileReader : public Reader
  {
  public:
    explicit FileReader(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
    {
      struct stat status;
      if (descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode))
      {
        size_ = static_cast<uint64_t>(status.st_size);
      }
    }
    ~FileReader() override
    {
      if (descriptor_ >= 0)
      {
        ::close(descriptor_);
      }
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

  protected:
    size_t Fill(uint8_t* out, size_t max) override
    {
      if (offset_ >= size_)
      {
        return 0;
      }
      for (;;)
      {
        const ssize_t got = ::pread(descriptor_, out, max, static_cast<off_t>(offset_));
        if (got < 0 && errno == EINTR)
        {
          continue;
        }
        if (got <= 0)
        {
          return 0;
        }
        offset_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
      }
    }
    bool Discard(uint64_t n) override
    {
      if (offset_ > size_ || size_ - offset_ < n)
      {
        return false;
      }
      offset_ += n;
      return true;
    }

  private:
    int descriptor_;
    uint64_t size_ = 0;  // 0 for what is not a regular file: nothing is read
    uint64_t offset_ = 0;
  };

  class MemoryReader : public Reader
  {
  public:
    MemoryReader(const char* data, size_t size) : data_(data), size_(size) {}

  protected:
    size_t Fill(uint8_t* out, size_t max) override
    {
      const size_t got = std::min(max, size_ - offset_);
      std::memcpy(out, data_ + offset_, got);
      offset_ += got;
      return got;
    }
    bool Discard(uint64_t n) override
    {
      if (size_ - offset_ < n)
      {
        return false;
      }
      offset_ += static_cast<size_t>(n);
      return true;
    }

  private:
    const char* data_;
    size_t size_;
    size_t offset_ = 0;
  };

  // A deflated data set, inflated as it is read (raw deflate, as the
  // toolkit reads it by default).
  class InflateReader : public Reader
  {
  public:
    explicit InflateReader(Reader& input) : input_(input)
    {
      ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    }
    ~InflateReader() override
    {
      if (ready_)
      {
        inflateEnd(&stream_);
      }
    }
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;

  protected:
    size_t Fill(uint8_t* out, size_t max) override
    {
      while (ready_ && !ended_)
      {
        if (stream_.avail_in == 0)
        {
          stream_.next_in = compressed_.data();
          stream_.avail_in = static_cast<uInt>(input_.ReadSome(compressed_.data(), compressed_.size()));
          if (stream_.avail_in == 0)
          {
            return 0;
          }
        }
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(max);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        ended_ = status != Z_OK;
        const size_t got = max - stream_.avail_out;
        if (got > 0)
        {
          return got;
        }
      }
      return 0;
    }
    bool Discard(uint64_t n) override
    {
      std::vector<uint8_t> scratch(bufferSize);
      while (n > 0)
      {
        const size_t got = Fill(scratch.data(), static_cast<size_t>(std::min<uint64_t>(n, scratch.size())));
        if (got == 0)
        {
          return false;
        }
        n -= got;
      }
      return true;
    }

  private:
    Reader& input_;
    z_stream stream_ = {};
    bool ready_ = false;
    bool ended_ = false;
    std::vector<uint8_t> compressed_ = std::vector<uint8_t>(bufferSize);
  };

  uint16_t Read16(const uint8_t* p, bool big)
  {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }

  uint32_t Read32(const uint8_t* p, bool big)
  {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }

  // Two upper-case letters that name a VR of the standard.
  bool IsStandardVr(const uint8_t* p, DcmVR& vr)
  {
    if (p[0] < 'A' || p[0] > 'Z' || p[1] < 'A' || p[1] > 'Z')
    {
      return false;
    }
    const char name[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), '\0'};
    vr.setVR(name);
    return vr.isStandard() && vr.getEVR() != EVR_UNKNOWN;
  }

  // How the toolkit takes the two bytes after a tag in explicit VR: as the
  // VR they name, or, when the host has set it to accept implicit elements
  // among explicit ones, a non-standard VR as an implicit element (false).
  bool ReadsAsExplicit(const uint8_t* p, DcmVR& vr)
  {
    const char name[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), '\0'};
    vr.setVR(name);
    return vr.isStandard() || !dcmAcceptUnexpectedImplicitEncoding.get();
  }

  struct Container
  {
    enum Kind { Sequence, Item, Fragments } kind;
    uint64_t end;     // noEnd when a delimiter ends it
    bool explicitVr;  // of the elements inside
  };

  class Walk
  {
  public:
    // True when the file passes; error says why not.
    bool Run(Reader& reader, std::string& error);

  private:
    bool ReadMetaHeader(Reader& reader, std::string& transferSyntax);
    bool Elements(Reader& reader, std::string& error);
    bool Push(Container::Kind kind, uint64_t end, bool explicitVr, std::string& error);
    void Close(Container::Kind kind);
    void Pop();

    bool bigEndian_ = false;
    bool explicitVr_ = true;
    std::vector<Container> open_;
    size_t sequences_ = 0;
    size_t elements_ = 0;
  };

  // Group 0002, explicit VR little endian; it names the data set's
  // transfer syntax. False for a meta header the toolkit refuses anyway.
  bool Walk::ReadMetaHeader(Reader& reader, std::string& transferSyntax)
  {
    uint8_t head[12];
    while (reader.Peek(head, 8) && Read16(head, false) == 0x0002)
    {
      DcmVR vr;
      uint32_t length = 0;
      size_t headerSize = 8;
      if (IsStandardVr(head + 4, vr) && vr.usesExtendedLengthEncoding())
      {
        if (!reader.Peek(head, 12))
        {
          return false;
        }
        length = Read32(head + 8, false);
        headerSize = 12;
      }
      else if (vr.getEVR() != EVR_UNKNOWN)
      {
        length = Read16(head + 6, false);
      }
      else
      {
        length = Read32(head + 4, false);
      }
      if (length == undefinedLength)
      {
        return false;
      }
      if (Read16(head + 2, false) == 0x0010 && length <= 64)
      {
        uint8_t value[12 + 64];
        if (!reader.Peek(value, headerSize + length))
        {
          return false;
        }
        transferSyntax.assign(reinterpret_cast<const char*>(value + headerSize), length);
        while (!transferSyntax.empty() && (transferSyntax.back() == '\0' || transferSyntax.back() == ' '))
        {
          transferSyntax.pop_back();
        }
      }
      if (!reader.Skip(headerSize + uint64_t(length)))
      {
        return false;
      }
    }
    return true;
  }

  void Walk::Pop()
  {
    if (open_.back().kind == Container::Sequence)
    {
      sequences_--;
    }
    open_.pop_back();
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
          Pop();
        }
        return;
      }
    }
  }

  bool Walk::Push(Container::Kind kind, uint64_t end, bool explicitVr, std::string& error)
  {
    // Items inside items, which no valid file has, count as levels too.
    if ((kind == Container::Sequence && ++sequences_ > maximumSequenceDepth) ||
        open_.size() >= 2 * maximumSequenceDepth + 1)
    {
      error = "its sequences are nested more than " + std::to_string(maximumSequenceDepth) +
                " levels deep";
      return false;
    }
    open_.push_back(Container{kind, end, explicitVr});
    return true;
  }

  bool Walk::Run(Reader& reader, std::string& error)
  {
    uint8_t preamble[132];
    if (reader.Peek(preamble, sizeof(preamble)) && std::memcmp(preamble + 128, "DICM", 4) == 0)
    {
      reader.Skip(sizeof(preamble));
    }
    std::string transferSyntax;
    if (!ReadMetaHeader(reader, transferSyntax))
    {
      return true;
    }
    const DcmXfer xfer(transferSyntax.c_str());
    if (transferSyntax.empty() || xfer.getXfer() == EXS_Unknown)
    {
      // No meta header: the byte order from the first group number, which
      // is small, and explicit VR when two letters follow the tag.
      uint8_t head[8];
      if (reader.Peek(head, sizeof(head)))
      {
        bigEndian_ = Read16(head, false) > 0x00FF && Read16(head, true) <= 0x00FF;
        DcmVR vr;
        explicitVr_ = IsStandardVr(head + 4, vr);
      }
    }
    else
    {
      bigEndian_ = xfer.getByteOrder() == EBO_BigEndian;
      explicitVr_ = xfer.isExplicitVR();
      if (xfer.getStreamCompression() != ESC_none)
      {
        InflateReader inflated(reader);
        return Elements(inflated, error);
      }
    }
    return Elements(reader, error);
  }

  bool Walk::Elements(Reader& reader, std::string& error)
  {
    uint8_t head[12];
    for (;;)
    {
      while (!open_.empty() && open_.back().end != noEnd && reader.Position() >= open_.back().end)
      {
        Pop();
      }
      if (!reader.Peek(head, 8))
      {
        return true;
      }
      if (++elements_ > maximumElementCount)
      {
        error = "it holds more than " + std::to_string(maximumElementCount) + " elements";
        return false;
      }

      const bool explicitVr = open_.empty() ? explicitVr_ : open_.back().explicitVr;
      const uint16_t group = Read16(head, bigEndian_);
      const uint16_t element = Read16(head + 2, bigEndian_);

      // Items and delimiters: a tag and a four-byte length in every encoding.
      if (group == 0xFFFE)
      {
        const uint32_t length = Read32(head + 4, bigEndian_);
        reader.Skip(8);
        const bool fragments = !open_.empty() && open_.back().kind == Container::Fragments;
        if (element == 0xE000 && !fragments)
        {
          const uint64_t end = length == undefinedLength ? noEnd : reader.Position() + length;
          if (!Push(Container::Item, end, explicitVr, error))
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
        else if (length != undefinedLength && !reader.Skip(length))
        {
          return true;
        }
        continue;
      }

      DcmVR vr;
      uint32_t length = 0;
      size_t headerSize = 8;
      if (explicitVr && ReadsAsExplicit(head + 4, vr))
      {
        if (vr.usesExtendedLengthEncoding())
        {
          if (!reader.Peek(head, 12))
          {
            return true;
          }
          length = Read32(head + 8, bigEndian_);
          headerSize = 12;
        }
        else
        {
          length = Read16(head + 6, bigEndian_);
        }
      }
      else
      {
        length = Read32(head + 4, bigEndian_);
        vr = DcmTag(group, element).getVR();
      }
      reader.Skip(headerSize);

      const bool undefined = length == undefinedLength;
      if (group == 0x7FE0 && element == 0x0010 && undefined)
      {
        if (!Push(Container::Fragments, noEnd, explicitVr, error))
        {
          return false;
        }
      }
      else if (vr.getEVR() == EVR_SQ || undefined)
      {
        // An element of undefined length other than a sequence is read as
        // a sequence in implicit VR, as the standard says for UN.
        const uint64_t end = undefined ? noEnd : reader.Position() + length;
        if (!Push(Container::Sequence, end, vr.getEVR() == EVR_SQ && explicitVr, error))
        {
          return false;
        }
      }
      else if (!reader.Skip(length))
      {
        return true;
      }
    }
  }
}

bool CheckFileNesting(const std::string& path, std::string& error)
{
  FileReader reader(path);
  return Walk().Run(reader, error);
}

bool CheckBufferNesting(const char* data, size_t size, std::string& error)
{
  MemoryReader reader(data, size);
  return Walk().Run(reader, error);
}

/*
 * Turns one encapsulated JPEG 2000 frame into interleaved native samples. The frame's fragments
 * are first joined into one buffer, which OpenJPEG then reads through callbacks over memory. A
 * failed decode is tried once more if the codestream shows one known kind of damage that can be
 * undone. The decoded components are checked for size and depth before the copy loop indexes them,
 * and the output frame is written only after every check has passed.
 */
#include "Rendering/Jpeg2000Frame.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
  // A read position over bytes it does not own: the buffer must outlive the stream that uses it.
  // The callbacks below keep `offset` at or below `size`, so `size - offset` cannot wrap around.
  struct Source
  {
    const uint8_t* data;
    size_t size;
    size_t offset;
  };

  OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user)
  {
    Source& source = *static_cast<Source*>(user);
    const size_t left = source.size - source.offset;
    if (left == 0)
    {
      // OpenJPEG takes -1, not 0, as the end of the stream.
      return static_cast<OPJ_SIZE_T>(-1);
    }
    const size_t taken = std::min<size_t>(left, count);
    std::memcpy(buffer, source.data + source.offset, taken);
    source.offset += taken;
    return taken;
  }

  // Moves are held within the buffer and the distance really moved is returned: from offset 3, a
  // skip of -10 goes to 0 and returns -3.
  OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user)
  {
    Source& source = *static_cast<Source*>(user);
    if (count < 0)
    {
      const size_t back = std::min<size_t>(source.offset, static_cast<size_t>(-count));
      source.offset -= back;
      return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t skipped = std::min<size_t>(source.size - source.offset, static_cast<size_t>(count));
    source.offset += skipped;
    return static_cast<OPJ_OFF_T>(skipped);
  }

  OPJ_BOOL SeekSource(OPJ_OFF_T position, void* user)
  {
    Source& source = *static_cast<Source*>(user);
    // A position equal to the size is allowed, and the next read then reports the end. A refused
    // seek leaves the offset where it was.
    if (position < 0 || static_cast<uint64_t>(position) > source.size)
    {
      return OPJ_FALSE;
    }
    source.offset = static_cast<size_t>(position);
    return OPJ_TRUE;
  }

  // OpenJPEG's first error, without its line end; it writes nothing itself.
  void KeepFirstError(const char* message, void* user)
  {
    std::string& kept = *static_cast<std::string*>(user);
    if (kept.empty() && message != nullptr)
    {
      kept = message;
      while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r'))
      {
        kept.pop_back();
      }
    }
  }

  void Ignore(const char*, void*)
  {
  }

  // These deleters let every early return in DecodeCodestream release what OpenJPEG allocated.
  struct CodecDeleter
  {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
  };
  struct StreamDeleter
  {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
  };
  struct ImageDeleter
  {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
  };
  typedef std::unique_ptr<opj_image_t, ImageDeleter> Image;

  const uint8_t codestreamStart[] = { 0xFF, 0x4F, 0xFF, 0x51 };                // SOC, SIZ
  const uint8_t jp2Start[] = { 0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20 };  // JP2 signature box

  // N comes from the array itself, and the length is tested first so that a fragment shorter than
  // the prefix is not read past its end.
  template <size_t N>
  bool StartsWith(const uint8_t* bytes, size_t length, const uint8_t (&prefix)[N])
  {
    return length >= N && std::memcmp(bytes, prefix, N) == 0;
  }

  // The frame's fragments, joined: from its first fragment (the offset
  // table's, or DCMTK's reckoning without one) up to the next one that
  // starts a codestream of its own.
  bool FrameBytes(DcmDataset& dataset, uint32_t frameIndex, uint32_t frames, std::vector<uint8_t>& bytes,
                  std::string& problem)
  {
    DcmElement* element = nullptr;
    DcmPixelData* pixelData = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).good())
    {
      pixelData = dynamic_cast<DcmPixelData*>(element);
    }
    DcmPixelSequence* fragments = nullptr;
    if (pixelData == nullptr ||
        pixelData->getEncapsulatedRepresentation(dataset.getOriginalXfer(), nullptr, fragments).bad() ||
        fragments == nullptr)
    {
      problem = "its JPEG 2000 pixel data is not encapsulated";
      return false;
    }
    // Item 0 is the offset table, so a start of 0 cannot belong to a frame and counts as not
    // found.
    Uint32 first = 0;
    if (DcmCodec::determineStartFragment(frameIndex, frames, fragments, first).bad() || first == 0)
    {
      problem = "the fragments of frame " + std::to_string(frameIndex + 1) + " cannot be found";
      return false;
    }
    // With exactly one fragment a frame, such as 11 items for 10 frames, the frame ends after its
    // fragment and no start marker has to be looked for.
    const bool onePerFrame = fragments->card() == static_cast<unsigned long>(frames) + 1;
    for (unsigned long i = first; i < fragments->card(); i++)
    {
      DcmPixelItem* fragment = nullptr;
      Uint8* data = nullptr;
      if (fragments->getItem(fragment, i).bad() || fragment->getUint8Array(data).bad())
      {
        problem = "a JPEG 2000 fragment cannot be read";
        return false;
      }
      const size_t length = fragment->getLength();
      if (data == nullptr || length == 0)
      {
        continue;
      }
      const bool starts = StartsWith(data, length, codestreamStart) || StartsWith(data, length, jp2Start);
      // The frame's own first fragment normally begins with a start marker too, so a marker ends
      // the frame only once some bytes are held. The last frame runs to the end of the sequence.
      if (!bytes.empty() && starts)
      {
        break;
      }
      bytes.insert(bytes.end(), data, data + length);
      if (onePerFrame)
      {
        break;
      }
    }
    if (bytes.empty())
    {
      problem = "frame " + std::to_string(frameIndex + 1) + " holds no JPEG 2000 fragment";
      return false;
    }
    return true;
  }

  // Header first: the size it declares is checked before anything of that
  // size is allocated.
  Image DecodeCodestream(const std::vector<uint8_t>& bytes, uint32_t rows, uint32_t columns,
                         uint32_t samplesPerPixel, std::string& problem)
  {
    // Fragments may hold a bare codestream or a whole JP2 file, and OpenJPEG needs a different
    // codec for each.
    const bool jp2 = StartsWith(bytes.data(), bytes.size(), jp2Start);
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (codec == nullptr || stream == nullptr)
    {
      problem = "OpenJPEG cannot start a decoder";
      return nullptr;
    }
    std::string message;
    // `message` and `source` are handed over by address, so both must live until the last OpenJPEG
    // call in this function.
    opj_set_error_handler(codec.get(), KeepFirstError, &message);
    opj_set_warning_handler(codec.get(), Ignore, nullptr);
    opj_set_info_handler(codec.get(), Ignore, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);

    Source source{ bytes.data(), bytes.size(), 0 };
    // No release function is passed, because `source` is a local variable and not the stream's to
    // free.
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), bytes.size());
    opj_stream_set_read_function(stream.get(), ReadSource);
    opj_stream_set_skip_function(stream.get(), SkipSource);
    opj_stream_set_seek_function(stream.get(), SeekSource);

    opj_image_t* header = nullptr;
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_read_header(stream.get(), codec.get(), &header))
    {
      // Nothing owns the image yet at this point, so it is released by hand; after this block
      // `image` takes it over.
      opj_image_destroy(header);
      problem = "its JPEG 2000 header cannot be read: " + (message.empty() ? std::string("OpenJPEG refused it") : message);
      return nullptr;
    }
    Image image(header);
    // The size is the difference of two corners, because an image may start away from the grid's
    // origin: x0 = 16 and x1 = 528 make 512 columns.
    if (image->x1 - image->x0 != columns || image->y1 - image->y0 != rows || image->numcomps != samplesPerPixel)
    {
      problem = "its JPEG 2000 codestream is " + std::to_string(image->x1 - image->x0) + " x " +
                std::to_string(image->y1 - image->y0) + " with " + std::to_string(image->numcomps) +
                " components, the data set declares " + std::to_string(columns) + " x " + std::to_string(rows) +
                " with " + std::to_string(samplesPerPixel);
      return nullptr;
    }
    // Both calls must succeed: an image whose codestream cannot be finished properly is dropped,
    // even if samples were decoded.
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    {
      problem = "its JPEG 2000 frame cannot be decoded: " + (message.empty() ? std::string("OpenJPEG failed") : message);
      return nullptr;
    }
    return image;
  }

  // Some writers put a sequence delimiter tag (FFFE,E0DD) over the start of
  // the SIZ marker segment, where a codestream of less than 65536 columns
  // has four zero bytes: those zeros are put back.
  bool RepairedSiz(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& repaired)
  {
    const uint8_t delimiter[] = { 0xFE, 0xFF, 0xDD, 0xE0 };
    // Skips the two markers and the segment's two-byte length, which makes 6. The four bytes from
    // there are the capabilities field and the upper half of the image width, so at least 10 bytes
    // are needed. A JP2 file does not begin with these markers and is not repaired.
    const size_t offset = sizeof(codestreamStart) + 2;
    if (!StartsWith(bytes.data(), bytes.size(), codestreamStart) || bytes.size() < offset + sizeof(delimiter) ||
        std::memcmp(bytes.data() + offset, delimiter, sizeof(delimiter)) != 0)
    {
      return false;
    }
    // The repair is made on a copy; the caller's bytes stay as they were read.
    repaired = bytes;
    std::fill(repaired.begin() + offset, repaired.begin() + offset + sizeof(delimiter), 0);
    return true;
  }

  // The copy loop reads rows x columns values from each component, so a missing or subsampled one
  // would send it out of bounds: at dx = 2 a component has only half the columns. More than 16
  // bits would not fit the output samples.
  bool Usable(const opj_image_t& image, uint32_t rows, uint32_t columns, std::string& problem)
  {
    for (OPJ_UINT32 c = 0; c < image.numcomps; c++)
    {
      const opj_image_comp_t& component = image.comps[c];
      if (component.data == nullptr || component.dx != 1 || component.dy != 1 || component.w != columns ||
          component.h != rows || component.prec == 0 || component.prec > 16)
      {
        problem = "its JPEG 2000 component " + std::to_string(c) + " is " + std::to_string(component.w) + " x " +
                  std::to_string(component.h) + " samples of " + std::to_string(component.prec) + " bits";
        return false;
      }
    }
    return true;
  }
}


bool IsJpeg2000(E_TransferSyntax transferSyntax)
{
  return transferSyntax == EXS_JPEG2000LosslessOnly || transferSyntax == EXS_JPEG2000 ||
         transferSyntax == EXS_JPEG2000MulticomponentLosslessOnly || transferSyntax == EXS_JPEG2000Multicomponent;
}


bool DecodeJpeg2000Frame(DcmDataset& dataset, uint32_t frameIndex, uint32_t frames, uint32_t rows,
                         uint32_t columns, uint32_t samplesPerPixel, uint16_t bitsAllocated, DecodedFrame& frame,
                         std::string& problem)
{
  std::vector<uint8_t> bytes;
  if (!FrameBytes(dataset, frameIndex, frames, bytes, problem))
  {
    return false;
  }
  Image image = DecodeCodestream(bytes, rows, columns, samplesPerPixel, problem);
  std::vector<uint8_t> repaired;
  // The repair is tried only after the bytes as stored have failed, so a codestream that decodes
  // is never altered.
  if (image == nullptr && RepairedSiz(bytes, repaired))
  {
    // The second attempt's error is dropped, so `problem` keeps the reason of the first. It still
    // holds that text when the repaired codestream decodes, so the return value alone tells
    // success.
    std::string ignored;
    image = DecodeCodestream(repaired, rows, columns, samplesPerPixel, ignored);
  }
  if (image == nullptr || !Usable(*image, rows, columns, problem))
  {
    return false;
  }

  // Either side can ask for two bytes: 12-bit components need them, and 8-bit components in a data
  // set of 16 bits allocated get them to match it. With 32 bits allocated the samples are still 16
  // bits, so readers must go by the frame's own `bitsAllocated`.
  const bool wide = image->comps[0].prec > 8 || bitsAllocated > 8;
  const size_t pixels = size_t(rows) * columns;
  frame.rows = rows;
  frame.columns = columns;
  frame.samplesPerPixel = samplesPerPixel;
  frame.bitsAllocated = wide ? 16 : 8;
  // Exactly what the loop below writes: 512 x 512 pixels of one 16-bit sample take 524288 bytes.
  frame.samples.assign(pixels * samplesPerPixel * (wide ? 2 : 1), 0);
  uint8_t* out = frame.samples.data();
  for (size_t i = 0; i < pixels; i++)
  {
    // OpenJPEG keeps each component in an array of its own; taking one value from each per pixel
    // interleaves them, as in RGBRGB.
    for (uint32_t c = 0; c < samplesPerPixel; c++)
    {
      // Signed values keep their two's complement bits; the data set's
      // pixel representation says how to read them.
      const uint32_t value = static_cast<uint32_t>(image->comps[c].data[i]);
      // Narrowing keeps the low bits: -5 is 0xFFFFFFFB here and is stored as 0xFFFB, which reads
      // as -5 again in 16 signed bits.
      if (wide)
      {
        const uint16_t sample = static_cast<uint16_t>(value);
        // Copied as bytes because `out` is a byte pointer; this also gives the machine's own byte
        // order.
        std::memcpy(out, &sample, 2);
        out += 2;
      }
      else
      {
        *out++ = static_cast<uint8_t>(value);
      }
    }
  }
  return true;
}

/*
 * Decodes the first frame of a JPEG 2000 data set with OpenJPEG and puts its samples back into the
 * same data set uncompressed. The frame's fragments are joined in one buffer, which OpenJPEG reads
 * through callbacks sharing a position in it. If decoding fails and the buffer shows one known
 * kind of damage, a repaired copy is tried. The image must then match the data set's rows and
 * columns before its samples are interleaved and stored. Last, the attributes that describe the
 * pixels are rewritten to fit; before the image has passed its checks, no attribute is written.
 */
#include "Store/Jpeg2000Frame.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
  // A decoded frame costs four bytes a sample inside OpenJPEG: this bounds
  // it at 1 GiB whatever a codestream's header claims.
  const uint64_t maxSamples = uint64_t(1) << 28;

  // The buffer OpenJPEG reads from, borrowed and not owned. The callbacks below keep offset at or
  // below size, so size - offset cannot wrap around.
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
      // OpenJPEG takes -1, not 0, as the end of the stream. With 10 bytes left, a request for 4096
      // gets 10 and the next call gets here.
      return static_cast<OPJ_SIZE_T>(-1);
    }
    const size_t taken = std::min<size_t>(left, count);
    std::memcpy(buffer, source.data + source.offset, taken);
    source.offset += taken;
    return taken;
  }

  // Stops at either end of the buffer and returns the distance really moved. In 100 bytes, a skip
  // of 30 from offset 90 moves 10, and a skip of -8 from offset 5 returns -5.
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
    // A position equal to size is allowed: it is the end, where the next read reports that nothing
    // is left.
    if (position < 0 || static_cast<uint64_t>(position) > source.size)
    {
      return OPJ_FALSE;
    }
    source.offset = static_cast<size_t>(position);
    return OPJ_TRUE;
  }

  // OpenJPEG's first error message, without its line end; the rest of what
  // it says is noise for a preview.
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

  // These deleters let unique_ptr release OpenJPEG's C objects on every way out of a function,
  // early error returns included.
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

  const uint8_t codestreamStart[] = { 0xFF, 0x4F, 0xFF, 0x51 };                // SOC, SIZ
  const uint8_t jp2Start[] = { 0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20 };  // JP2 signature box

  // N is deduced from the array, and the length is tested first, so a fragment shorter than the
  // prefix is never compared beyond its end.
  template <size_t N>
  bool StartsWith(const uint8_t* bytes, size_t length, const uint8_t (&prefix)[N])
  {
    return length >= N && std::memcmp(bytes, prefix, N) == 0;
  }

  // The fragments of the first frame, joined: from the first fragment up to
  // the next one that starts a codestream of its own.
  bool FirstFrameBytes(DcmDataset& dataset, std::vector<uint8_t>& frame, std::string& error)
  {
    DcmElement* element = nullptr;
    DcmPixelData* pixelData = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).good())
    {
      pixelData = dynamic_cast<DcmPixelData*>(element);
    }
    DcmPixelSequence* fragments = nullptr;
    // A cast that failed above leaves pixelData null and is refused here too. The fragments are
    // asked for in the transfer syntax the data set was read with, and they stay the property of
    // the pixel data; the loop copies their bytes.
    if (pixelData == nullptr ||
        pixelData->getEncapsulatedRepresentation(dataset.getOriginalXfer(), nullptr, fragments).bad() ||
        fragments == nullptr)
    {
      error = "the JPEG 2000 pixel data is not encapsulated";
      return false;
    }
    // Item 0 is the offset table.
    for (unsigned long i = 1; i < fragments->card(); i++)
    {
      DcmPixelItem* fragment = nullptr;
      Uint8* bytes = nullptr;
      if (fragments->getItem(fragment, i).bad() || fragment->getUint8Array(bytes).bad())
      {
        error = "cannot read a JPEG 2000 fragment";
        return false;
      }
      const size_t length = fragment->getLength();
      if (bytes == nullptr || length == 0)
      {
        continue;
      }
      const bool starts = StartsWith(bytes, length, codestreamStart) || StartsWith(bytes, length, jp2Start);
      // While frame is empty a fragment is taken whatever it begins with. Of three fragments where
      // the first and third start a codestream, the first two are joined and the third ends the
      // loop.
      if (!frame.empty() && starts)
      {
        break;
      }
      frame.insert(frame.end(), bytes, bytes + length);
    }
    if (frame.empty())
    {
      error = "the JPEG 2000 pixel data holds no fragment";
      return false;
    }
    return true;
  }

  // Some writers put a sequence delimiter tag (FFFE,E0DD) over the start of
  // the SIZ marker segment, where a Part 1 codestream of less than 65536
  // columns has four zero bytes: its capabilities and the high half of its
  // width. Those zeros are put back.
  bool RepairedSiz(const std::vector<uint8_t>& frame, std::vector<uint8_t>& repaired)
  {
    const uint8_t delimiter[] = { 0xFE, 0xFF, 0xDD, 0xE0 };
    // 4 + 2 gives offset 6, so bytes 6 to 9 are compared and cleared. The delimiter is in
    // little-endian order, as the tag stands in the file.
    const size_t offset = sizeof(codestreamStart) + 2;  // after SOC, SIZ and its length
    if (!StartsWith(frame.data(), frame.size(), codestreamStart) || frame.size() < offset + sizeof(delimiter) ||
        std::memcmp(frame.data() + offset, delimiter, sizeof(delimiter)) != 0)
    {
      return false;
    }
    // The repair is made on a copy; the frame itself stays as the data set gave it.
    repaired = frame;
    std::fill(repaired.begin() + offset, repaired.begin() + offset + sizeof(delimiter), 0);
    return true;
  }

  std::unique_ptr<opj_image_t, ImageDeleter> DecodeCodestream(const std::vector<uint8_t>& frame, std::string& error)
  {
    // The frame may be a bare codestream or one wrapped in a JP2 file, and OpenJPEG needs a
    // different codec for each.
    const bool jp2 = StartsWith(frame.data(), frame.size(), jp2Start);
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (codec == nullptr || stream == nullptr)
    {
      error = "OpenJPEG cannot start a decoder";
      return nullptr;
    }
    std::string message;
    opj_set_error_handler(codec.get(), KeepFirstError, &message);
    opj_set_warning_handler(codec.get(), Ignore, nullptr);
    opj_set_info_handler(codec.get(), Ignore, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);

    Source source{ frame.data(), frame.size(), 0 };
    // The null is the function that would free the user data: source lives on this stack frame and
    // must not be freed by the stream.
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // OpenJPEG works out how many bytes are left from this length; the callbacks give it no other
    // way to know.
    opj_stream_set_user_data_length(stream.get(), frame.size());
    opj_stream_set_read_function(stream.get(), ReadSource);
    opj_stream_set_skip_function(stream.get(), SkipSource);
    opj_stream_set_seek_function(stream.get(), SeekSource);

    opj_image_t* header = nullptr;
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_read_header(stream.get(), codec.get(), &header))
    {
      // header is still null if set-up failed or no image was made; opj_image_destroy accepts
      // that.
      opj_image_destroy(header);
      error = "cannot read the JPEG 2000 header: " + (message.empty() ? std::string("OpenJPEG refused it") : message);
      return nullptr;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(header);
    // Tested between header and decoding, because decoding is what allocates the samples. One
    // component of 16384 x 16384 is exactly 2^28 samples and passes; three components of that size
    // do not. An empty image is refused with the same message.
    const uint64_t samples = uint64_t(image->x1 - image->x0) * (image->y1 - image->y0) * image->numcomps;
    if (samples == 0 || samples > maxSamples)
    {
      error = "the JPEG 2000 frame is too large for a preview";
      return nullptr;
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    {
      error = "cannot decode the JPEG 2000 frame: " + (message.empty() ? std::string("OpenJPEG failed") : message);
      return nullptr;
    }
    return image;
  }

  // The second attempt's message is dropped, so error keeps the reason the original bytes failed.
  // It can hold that text even when the repaired copy decodes: the returned pointer, not error,
  // tells success.
  std::unique_ptr<opj_image_t, ImageDeleter> Decode(const std::vector<uint8_t>& frame, std::string& error)
  {
    std::unique_ptr<opj_image_t, ImageDeleter> image = DecodeCodestream(frame, error);
    std::vector<uint8_t> repaired;
    if (image == nullptr && RepairedSiz(frame, repaired))
    {
      std::string ignored;
      image = DecodeCodestream(repaired, ignored);
    }
    return image;
  }

  // One or three components of one size, none subsampled, of at most 16 bits.
  bool Usable(const opj_image_t& image, Uint16 rows, Uint16 columns, std::string& error)
  {
    if (image.numcomps != 1 && image.numcomps != 3)
    {
      error = "the JPEG 2000 frame has " + std::to_string(image.numcomps) + " components";
      return false;
    }
    // Interleaved depends on this check: it takes the pixel count from component 0 and reads that
    // many values from every component. The size must also match because Rows and Columns are not
    // rewritten afterwards.
    for (OPJ_UINT32 c = 0; c < image.numcomps; c++)
    {
      const opj_image_comp_t& component = image.comps[c];
      if (component.data == nullptr || component.dx != 1 || component.dy != 1 || component.w != columns ||
          component.h != rows || component.prec == 0 || component.prec > 16)
      {
        error = "the JPEG 2000 frame is " + std::to_string(component.w) + " x " + std::to_string(component.h) +
                  " samples of " + std::to_string(component.prec) + " bits, the data set names " +
                  std::to_string(columns) + " x " + std::to_string(rows);
        return false;
      }
    }
    return true;
  }

  // Turns OpenJPEG's separate planes into samples ordered by pixel: two RGB pixels become R0 G0 B0
  // R1 G1 B1, with G1 at 1 * 3 + 1 = 4. A value of -5 becomes 65531 as a Uint16.
  template <typename Sample>
  std::vector<Sample> Interleaved(const opj_image_t& image)
  {
    const size_t pixels = size_t(image.comps[0].w) * image.comps[0].h;
    std::vector<Sample> samples(pixels * image.numcomps);
    for (OPJ_UINT32 c = 0; c < image.numcomps; c++)
    {
      const OPJ_INT32* values = image.comps[c].data;
      for (size_t i = 0; i < pixels; i++)
      {
        // Signed values keep their two's complement bits; the data set's
        // pixel representation says how to read them.
        samples[i * image.numcomps + c] = static_cast<Sample>(values[i]);
      }
    }
    return samples;
  }
}


bool IsJpeg2000(E_TransferSyntax transferSyntax)
{
  return transferSyntax == EXS_JPEG2000LosslessOnly || transferSyntax == EXS_JPEG2000 ||
         transferSyntax == EXS_JPEG2000MulticomponentLosslessOnly || transferSyntax == EXS_JPEG2000Multicomponent;
}


bool DecodeFirstJpeg2000Frame(DcmDataset& dataset, std::string& error)
{
  Uint16 rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0;
  if (dataset.findAndGetUint16(DCM_Rows, rows).bad() || dataset.findAndGetUint16(DCM_Columns, columns).bad())
  {
    error = "the data set names no image size";
    return false;
  }
  // These results go unchecked on purpose: a missing attribute leaves 0, which below selects 16
  // bits allocated and the codestream's own precision.
  dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
  dataset.findAndGetUint16(DCM_BitsStored, bitsStored);

  std::vector<uint8_t> frame;
  if (!FirstFrameBytes(dataset, frame, error))
  {
    return false;
  }
  const std::unique_ptr<opj_image_t, ImageDeleter> image = Decode(frame, error);
  if (image == nullptr || !Usable(*image, rows, columns, error))
  {
    return false;
  }

  const OPJ_UINT32 precision = image->comps[0].prec;
  // Eight bits are used only when the samples fit and the data set already says 8. An 8-bit
  // codestream in a data set with 16 bits allocated stays at 16.
  const Uint16 allocated = (precision <= 8 && bitsAllocated == 8) ? 8 : 16;
  // The data set's bits stored win, as its pixel representation does: some
  // writers give a 16-bit codestream for 13-bit signed samples.
  const Uint16 stored = (bitsStored > 0 && bitsStored <= allocated) ? bitsStored : Uint16(precision);

  DcmElement* element = nullptr;
  dataset.findAndGetElement(DCM_PixelData, element);
  // The cast holds because FirstFrameBytes found this same element and refused it unless it was a
  // DcmPixelData.
  DcmPixelData& pixelData = *static_cast<DcmPixelData*>(element);
  OFCondition put;
  if (allocated == 8)
  {
    // The vector may go at the end of this block, since DCMTK copies the values into the element.
    const std::vector<Uint8> samples = Interleaved<Uint8>(*image);
    put = pixelData.putUint8Array(samples.data(), samples.size());
  }
  else
  {
    const std::vector<Uint16> samples = Interleaved<Uint16>(*image);
    put = pixelData.putUint16Array(samples.data(), samples.size());
  }
  if (put.bad())
  {
    error = std::string("cannot keep the decoded frame: ") + put.text();
    return false;
  }

  // OpenJPEG has undone the codestream's colour transform: what is left is
  // RGB, and no longer subsampled.
  OFString photometric;
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  if (image->numcomps == 3 && (photometric == "YBR_ICT" || photometric == "YBR_RCT"))
  {
    photometric = "RGB";
  }
  else if (photometric == "YBR_FULL_422")
  {
    // The colours are still YBR here. Only the subsampling is gone, as Usable passes no component
    // with fewer samples than the image has pixels.
    photometric = "YBR_FULL";
  }
  dataset.putAndInsertOFStringArray(DCM_PhotometricInterpretation, photometric);
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(image->numcomps));
  dataset.putAndInsertUint16(DCM_BitsAllocated, allocated);
  dataset.putAndInsertUint16(DCM_BitsStored, stored);
  // The samples sit in the low bits, so the high bit is one below the bits stored: 13 stored bits
  // give 12.
  dataset.putAndInsertUint16(DCM_HighBit, Uint16(stored - 1));
  // Only the first frame was stored; a larger count would promise more pixel data than the element
  // now holds.
  dataset.putAndInsertOFStringArray(DCM_NumberOfFrames, "1");
  if (image->numcomps > 1)
  {
    // 0 means colour by pixel, the order Interleaved writes. With a single component the attribute
    // has no meaning and is left alone.
    dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
  }
  return true;
}

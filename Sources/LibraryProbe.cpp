/*
 * Runs a DICOM file held in memory through the imaging libraries and reports what came out. DCMTK
 * parses the file, then the transfer syntax picks one of two paths: JPEG 2000 goes to OpenJPEG and
 * ends there, while the rest is rendered by DCMTK to 8 bits, summed, written as a GIF and read
 * back. OpenJPEG and giflib work on memory through callbacks, whose user pointer leads to a buffer
 * on the caller's stack that must outlive the handle. The result is filled step by step, so values
 * from earlier steps remain when a later one sets the error.
 */
#include "LibraryProbe.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrlecp.h>
#include <dcmtk/dcmdata/dcrleccd.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecext.h>
#include <dcmtk/dcmjpeg/djdeclol.h>
#include <dcmtk/dcmjpls/djcodecd.h>
#include <dcmtk/dcmjpls/djcparam.h>

#include <gif_lib.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
  // The decoders this call registers, and only those, removed again on return.
  class Codecs
  {
  public:
    // DCMTK's codec list is global to the process and keeps the addresses of these members, so the
    // object must stay in place while registered.
    Codecs() :
      jpegParameter_(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_colorByPlane),
      jplsParameter_(EJLSUC_never)
    {
      DcmCodecList::registerCodec(&baseline_, nullptr, &jpegParameter_);
      DcmCodecList::registerCodec(&extended_, nullptr, &jpegParameter_);
      DcmCodecList::registerCodec(&lossless_, nullptr, &jpegParameter_);
      DcmCodecList::registerCodec(&jpls_, nullptr, &jplsParameter_);
      DcmCodecList::registerCodec(&rle_, nullptr, &rleParameter_);
    }
    ~Codecs()
    {
      // The destructor's body runs before the members are destroyed, so the list never points at a
      // dead decoder or parameter.
      DcmCodecList::deregisterCodec(&baseline_);
      DcmCodecList::deregisterCodec(&extended_);
      DcmCodecList::deregisterCodec(&lossless_);
      DcmCodecList::deregisterCodec(&jpls_);
      DcmCodecList::deregisterCodec(&rle_);
    }

  private:
    DJCodecParameter jpegParameter_;
    DJLSCodecParameter jplsParameter_;
    DcmRLECodecParameter rleParameter_;
    DJDecoderBaseline baseline_;
    DJDecoderExtended extended_;
    DJDecoderLossless lossless_;
    DJLSLosslessDecoder jpls_;
    DcmRLECodecDecoder rle_;
  };

  // A read position over bytes owned elsewhere. The callbacks keep offset at or below size, so
  // that size - offset cannot wrap round.
  struct MemoryStream
  {
    const uint8_t* data;
    size_t size;
    size_t offset;
  };

  OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user)
  {
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    const size_t left = stream.size - stream.offset;
    // OpenJPEG takes -1, not 0, as the end of the stream. With 10 bytes left, a request for 4096
    // returns 10 and the next one returns -1.
    if (left == 0)
    {
      return static_cast<OPJ_SIZE_T>(-1);
    }
    const size_t taken = std::min<size_t>(count, left);
    std::memcpy(buffer, stream.data + stream.offset, taken);
    stream.offset += taken;
    return taken;
  }

  OPJ_OFF_T SkipMemory(OPJ_OFF_T count, void* user)
  {
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    const size_t taken = std::min<size_t>(static_cast<size_t>(count), stream.size - stream.offset);
    stream.offset += taken;
    return static_cast<OPJ_OFF_T>(taken);
  }

  OPJ_BOOL SeekMemory(OPJ_OFF_T position, void* user)
  {
    MemoryStream& stream = *static_cast<MemoryStream*>(user);
    // A position equal to size is accepted; the next read there reports the end.
    if (position < 0 || static_cast<size_t>(position) > stream.size)
    {
      return OPJ_FALSE;
    }
    stream.offset = static_cast<size_t>(position);
    return OPJ_TRUE;
  }

  // The first fragment of encapsulated JPEG 2000 pixel data, through OpenJPEG.
  bool DecodeJpeg2000(LibraryProbeResult& result, DcmDataset& dataset)
  {
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
    {
      return false;
    }
    DcmPixelSequence* sequence = nullptr;
    const DcmRepresentationParameter* parameter = nullptr;
    DcmPixelData& pixels = static_cast<DcmPixelData&>(*element);
    // Asks for the pixel data in the syntax the file was read with, so nothing is decoded here.
    // The sequence and its fragments still belong to the dataset and are not freed below.
    if (pixels.getEncapsulatedRepresentation(dataset.getOriginalXfer(), parameter, sequence).bad() ||
        sequence == nullptr)
    {
      return false;
    }
    DcmPixelItem* fragment = nullptr;
    Uint8* bytes = nullptr;
    // Item 0 of the sequence is the offset table, so the first fragment is item 1.
    if (sequence->getItem(fragment, 1).bad() || fragment->getUint8Array(bytes).bad() || bytes == nullptr)
    {
      return false;
    }
    MemoryStream memory = { bytes, fragment->getLength(), 0 };
    // A bare codestream opens with the marker FF 4F; anything else is handed over as a JP2 file,
    // and OpenJPEG needs to know which before it reads.
    const bool codestream = memory.size >= 2 && bytes[0] == 0xff && bytes[1] == 0x4f;
    opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
    // No free function is given, because memory is a local and its bytes belong to the fragment.
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, memory.size);
    opj_stream_set_read_function(stream, ReadMemory);
    opj_stream_set_skip_function(stream, SkipMemory);
    opj_stream_set_seek_function(stream, SeekMemory);
    opj_dparameters_t decoding;
    opj_set_default_decoder_parameters(&decoding);
    opj_image_t* image = nullptr;
    // The steps must run in this order, and the chain stops at the first failure. The image may
    // exist by then, so the clean-up below runs either way; opj_image_destroy accepts null.
    const bool decoded = opj_setup_decoder(codec, &decoding) && opj_read_header(stream, codec, &image) &&
                         opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    if (decoded)
    {
      result.j2kComponents = static_cast<int>(image->numcomps);
      // The image area may start away from the origin: x0 = 8 and x1 = 520 make a width of 512.
      result.j2kWidth = image->x1 - image->x0;
      result.j2kHeight = image->y1 - image->y0;
    }
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return decoded;
  }

  int WriteToString(GifFileType* gif, const GifByteType* bytes, int count)
  {
    // giflib takes any return value other than count as a failed write.
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), count);
    return count;
  }

  struct ReadBuffer
  {
    const std::string* bytes;
    size_t offset;
  };

  int ReadFromString(GifFileType* gif, GifByteType* bytes, int count)
  {
    ReadBuffer& buffer = *static_cast<ReadBuffer*>(gif->UserData);
    // At the end of the bytes this gives fewer than count, down to 0, which giflib treats as a
    // failed read.
    const size_t taken = std::min<size_t>(count, buffer.bytes->size() - buffer.offset);
    std::memcpy(bytes, buffer.bytes->data() + buffer.offset, taken);
    buffer.offset += taken;
    return static_cast<int>(taken);
  }

  // A grey GIF of the 8-bit output, read back to check its size.
  bool WriteGif(LibraryProbeResult& result, const uint8_t* pixels, int width, int height)
  {
    std::string gifBytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&gifBytes, WriteToString, &error);
    if (gif == nullptr)
    {
      return false;
    }
    std::vector<GifColorType> grey(256);
    for (int i = 0; i < 256; i++)
    {
      // Entry i is grey level i, so the pixel bytes serve as palette indexes unchanged: a pixel of
      // 200 shows as (200, 200, 200).
      grey[i].Red = grey[i].Green = grey[i].Blue = static_cast<GifByteType>(i);
    }
    ColorMapObject* palette = GifMakeMapObject(256, grey.data());
    // giflib wants the screen, then the image, then its lines. The image brings no palette of its
    // own and uses the screen's, which giflib copies, so this one is still ours to free.
    bool written = palette != nullptr && EGifPutScreenDesc(gif, width, height, 8, 0, palette) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(width);
    for (int y = 0; written && y < height; y++)
    {
      // EGifPutLine takes a line it may modify, while pixels is const, hence the copy. At width
      // 512, row 2 is bytes 1024 to 1535; size_t keeps the product from overflowing an int.
      std::copy(pixels + static_cast<size_t>(y) * width, pixels + static_cast<size_t>(y + 1) * width, row.begin());
      written = EGifPutLine(gif, row.data(), width) == GIF_OK;
    }
    GifFreeMapObject(palette);
    // The close comes first in the condition so that it runs even after a failed step. It also
    // writes the trailer, so gifBytes is complete only from here on.
    if (EGifCloseFile(gif, &error) != GIF_OK || !written)
    {
      return false;
    }
    ReadBuffer buffer = { &gifBytes, 0 };
    GifFileType* back = DGifOpen(&buffer, ReadFromString, &error);
    if (back == nullptr)
    {
      return false;
    }
    // GIF stores sizes in 16 bits, so a width of 70000 cannot come back equal and ends as false.
    const bool same = DGifSlurp(back) == GIF_OK && back->ImageCount == 1 && back->SWidth == width &&
                      back->SHeight == height;
    DGifCloseFile(back, &error);
    if (same)
    {
      result.gifBytes = gifBytes.size();
    }
    return same;
  }
}

LibraryProbeResult ProbeLibraries(const std::string& dicom)
{
  LibraryProbeResult result;
  // Files in implicit VR carry no value types; DCMTK looks them up in this dictionary.
  if (!dcmDataDict.isDictionaryLoaded())
  {
    result.error = "DCMTK has no data dictionary";
    return result;
  }
  // Declared before file and image, so it is destroyed after them, on every return.
  Codecs codecs;
  DcmInputBufferStream input;
  input.setBuffer(dicom.data(), static_cast<offile_off_t>(dicom.size()));
  // Says that no more data will follow; otherwise running out of bytes would mean a pause for
  // further input. The stream reads dicom's own bytes, without a copy.
  input.setEos();
  DcmFileFormat file;
  file.transferInit();
  const OFCondition read = file.read(input);
  file.transferEnd();
  if (read.bad())
  {
    result.error = std::string("DCMTK cannot read the object: ") + read.text();
    return result;
  }
  DcmDataset& dataset = *file.getDataset();
  const E_TransferSyntax syntax = dataset.getOriginalXfer();
  // Codecs registers no JPEG 2000 decoder, so these files leave here, with the size, sum and GIF
  // fields still 0.
  if (syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000)
  {
    if (!DecodeJpeg2000(result, dataset))
    {
      result.error = "OpenJPEG cannot decode the first fragment";
    }
    return result;
  }
  // The last two arguments select frame 0 and a count of 1; partial access avoids loading the
  // other frames.
  DicomImage image(&file, syntax, CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal)
  {
    result.error = std::string("DCMTK cannot decode the image: ") + DicomImage::getString(image.getStatus());
    return result;
  }
  // Sets the window from the frame's own pixel values, not from one stored in the file.
  image.setMinMaxWindow();
  const void* output = image.getOutputData(8);
  if (output == nullptr)
  {
    result.error = "DCMTK gave no 8-bit output";
    return result;
  }
  result.columns = image.getWidth();
  result.rows = image.getHeight();
  // The output belongs to image, so it is valid only while image lives.
  const uint8_t* pixels = static_cast<const uint8_t*>(output);
  for (size_t i = 0; i < image.getOutputDataSize(8); i++)
  {
    // A plain sum shows changed values but not pixels that swapped places. A 512 by 512 frame of
    // 255 gives 66846720.
    result.outputSum += pixels[i];
  }
  if (!WriteGif(result, pixels, static_cast<int>(result.columns), static_cast<int>(result.rows)))
  {
    result.error = "giflib cannot write or read the GIF";
  }
  return result;
}

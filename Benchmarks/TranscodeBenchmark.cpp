// Explicit VR Little Endian from a JPEG Lossless (SV1) 512 x 512 CT: the
// plugin's whole request against DCMTK's own decompression of the same file
// called directly (parse, chooseRepresentation, write). Prints both medians
// and their ratio.
#include "BenchCtSlice.h"
#include "PluginBench.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djencsv1.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
  // Writes through a 64 KB buffer in as many rounds as the file needs, and returns an empty string
  // on failure. The cache and the file's transfer state carry the position from one round to the
  // next, so both are set up once, before the loop.
  std::string Write(DcmFileFormat& file, E_TransferSyntax syntax)
  {
    std::string bytes;
    char chunk[65536];
    DcmOutputBufferStream stream(chunk, sizeof(chunk));
    DcmWriteCache cache;
    file.transferInit();
    OFCondition written = EC_Normal;
    do
    {
      written = file.write(stream, syntax, EET_ExplicitLength, &cache);
      void* buffer = nullptr;
      offile_off_t size = 0;
      stream.flushBuffer(buffer, size);
      // Flushing after each write, the last included, empties the buffer for the next round and
      // saves the final partial chunk.
      bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
    } while (written == EC_StreamNotifyClient);
    file.transferEnd();
    return written.good() ? bytes : std::string();
  }

  // A CT-like slice: a smooth body with noise, 12 bits stored.
  std::string MakeJpegLosslessCt()
  {
    DcmFileFormat file;
    std::vector<Uint16> pixels(BenchCtSide * BenchCtSide);
    // A fixed seed makes the compressed object the same in every run.
    uint32_t noise = 12345;
    for (size_t y = 0; y < BenchCtSide; y++)
    {
      for (size_t x = 0; x < BenchCtSide; x++)
      {
        noise = noise * 1664525u + 1013904223u;
        const double r = std::hypot(double(x) - 256.0, double(y) - 256.0);
        // Inside radius 200 the body lies between 960 and 1040, outside it is 24. With 0 to 15 of
        // noise the largest value is 1055, well within 12 bits.
        const double body = r < 200 ? 1000.0 + 40.0 * std::sin(x / 9.0) * std::cos(y / 13.0) : 24.0;
        pixels[y * BenchCtSide + x] = static_cast<Uint16>(body + (noise >> 28));
      }
    }
    DcmDataset& d = *file.getDataset();
    PutBenchCtSlice(d, pixels);

    DJEncoderP14SV1 encoder;
    // EUC_never keeps the SOP Instance UID through the compression.
    DJCodecParameter parameter(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default);
    DcmCodecList::registerCodec(&encoder, nullptr, &parameter);
    // Predictor 1 is the one this transfer syntax prescribes; point transform 0 drops no low bits,
    // so the coding stays lossless.
    const DJ_RPLossless representation(1, 0);
    const OFCondition encoded = d.chooseRepresentation(EXS_JPEGProcess14SV1, &representation);
    // Comes before the status check so that both paths unregister: the codec list holds pointers
    // to these locals.
    DcmCodecList::deregisterCodec(&encoder);
    if (encoded.bad())
    {
      return std::string();
    }
    file.validateMetaInfo(EXS_JPEGProcess14SV1);
    return Write(file, EXS_JPEGProcess14SV1);
  }

  // DCMTK alone: parse from memory, decode, write Explicit VR Little Endian.
  size_t Dcmtk(const std::string& object)
  {
    // Needs a registered JPEG decoder, so it runs while the plugin session lives. A failed parse,
    // decode or write gives 0, which the caller takes as failure.
    DcmFileFormat file;
    DcmInputBufferStream stream;
    stream.setBuffer(object.data(), static_cast<offile_off_t>(object.size()));
    // Marks the buffer as the whole input, so the parser does not wait for more data.
    stream.setEos();
    file.transferInit();
    const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    if (read.bad() || file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
    {
      return 0;
    }
    return Write(file, EXS_LittleEndianExplicit).size();
  }

  // Median microseconds of `rounds` rounds of `count` calls, after a warm-up.
  double Median(const std::function<bool()>& call, int rounds, int count)
  {
    // Warm-up results are ignored, as a call that keeps failing is caught in the timed rounds.
    // Both rounds and count must be at least 1.
    for (int i = 0; i < count; i++)
    {
      call();
    }
    std::vector<double> times;
    for (int r = 0; r < rounds; r++)
    {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; i++)
      {
        if (!call())
        {
          // No real time is negative, so -1 can stand for a failed call.
          return -1.0;
        }
      }
      const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
      times.push_back(spent.count() / count);
    }
    std::sort(times.begin(), times.end());
    // With 9 rounds this is index 4, the middle one; an even number would give the upper of the
    // two middle values.
    return times[times.size() / 2];
  }
}


int main()
{
  // This program has its own main, so it repeats the allocator setting of the other benchmarks.
  // The decoded slice alone is 524288 bytes, above glibc's initial mapping threshold of 128 KB.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

  const std::string object = MakeJpegLosslessCt();
  if (object.empty())
  {
    std::fprintf(stderr, "DCMTK could not make the JPEG Lossless CT\n");
    return 1;
  }
  // One study keeps the documents fetched per request to four: list, study, series and instance.
  BenchStore store(1);
  store.SetDicom(object);
  // The plugin's decoders are DCMTK's, registered by the plugin; the direct
  // call uses the same ones.
  PluginSession session(store);
  // This is the UID of Explicit VR Little Endian, the syntax Dcmtk() writes, so both sides do the
  // same conversion.
  const std::vector<std::pair<std::string, std::string> > asked = { { "transferSyntax", "1.2.840.10008.1.2.1" } };

  const double plugin = Median([&] { return session.Request("application/dicom", asked) == 0; }, 9, 20);
  const double dcmtk = Median([&] { return Dcmtk(object) > 0; }, 9, 20);
  if (plugin < 0 || dcmtk < 0)
  {
    std::fprintf(stderr, "a transcoding failed\n");
    return 1;
  }
  std::printf("JPEG Lossless 512x512 CT (%zu bytes) to Explicit VR Little Endian\n", object.size());
  std::printf("  plugin (whole request): %.0f us\n", plugin);
  std::printf("  DCMTK called directly:  %.0f us\n", dcmtk);
  // The target is only printed: a ratio of 1.300 still exits with 0.
  std::printf("  ratio: %.3f (target <= 1.25)\n", plugin / dcmtk);
  return 0;
}

#include "GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
  using Frame = cimg_library::CImg<unsigned char>;

  uint32_t Pack(unsigned char red, unsigned char green, unsigned char blue)
  {
    return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
  }

  // The distinct colours of a frame, up to a limit, each with its index in
  // the palette once that is made.
  class ColourSet
  {
  public:
    static constexpr size_t limit = 256;

    ColourSet() : keys_(slots, empty), indices_(slots, 0)
    {
    }

    // False when the colour is new and the set is full.
    bool Add(uint32_t colour)
    {
      const size_t slot = Find(colour);
      if (keys_[slot] == colour)
      {
        return true;
      }
      if (colours_.size() == limit)
      {
        return false;
      }
      keys_[slot] = colour;
      colours_.push_back(colour);
      return true;
    }

    void SetIndex(uint32_t colour, unsigned char index)
    {
      indices_[Find(colour)] = index;
    }

    unsigned char IndexOf(uint32_t colour) const
    {
      return indices_[Find(colour)];
    }

    // In ascending order, so that the palette does not depend on the order
    // the colours were met in.
    std::vector<uint32_t> Sorted() const
    {
      std::vector<uint32_t> sorted = colours_;
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    }

    size_t Size() const
    {
      return colours_.size();
    }

  private:
    static constexpr size_t slots = 1024;  // a quarter full at most: short probes
    static constexpr uint32_t empty = 0xffffffffu;

    size_t Find(uint32_t colour) const
    {
      size_t slot = (colour * 2654435761u) >> 22;
      while (keys_[slot] != empty && keys_[slot] != colour)
      {
        slot = (slot + 1) % slots;
      }
      return slot;
    }

    std::vector<uint32_t> keys_;
    std::vector<unsigned char> indices_;
    std::vector<uint32_t> colours_;
  };

  // A frame as giflib takes it: a palette of a power of two colours (unused
  // entries black) and one index a pixel.
  struct IndexedFrame
  {
    GifColorType colours[256];
    int colourCount = 2;
    std::vector<GifByteType> indices;
  };

  void SetColour(GifColorType& colour, uint32_t packed)
  {
    colour.Red = static_cast<GifByteType>(packed >> 16);
    colour.Green = static_cast<GifByteType>((packed >> 8) & 0xff);
    colour.Blue = static_cast<GifByteType>(packed & 0xff);
  }

  void PadPalette(IndexedFrame& indexed, int used)
  {
    int count = 2;
    while (count < used)
    {
      count *= 2;
    }
    for (int i = used; i < count; i++)
    {
      SetColour(indexed.colours[i], 0);
    }
    indexed.colourCount = count;
  }

  // Grey frames index their 256 greys exactly.
  void IndexGrey(IndexedFrame& indexed, const Frame& frame)
  {
    for (int i = 0; i < 256; i++)
    {
      indexed.colours[i].Red = indexed.colours[i].Green = indexed.colours[i].Blue = static_cast<GifByteType>(i);
    }
    indexed.colourCount = 256;
    indexed.indices.assign(frame.data(), frame.data() + frame.size());
  }

  // A frame of 256 colours or fewer keeps every one. So does one of grey
  // pixels and at most `nonGreyLimit` other colours, as most rendered frames
  // are (a grey image under a coloured banner), but for its greys: they take
  // the entries left, evenly spaced, each grey within one level of its own.
  const size_t nonGreyLimit = 128;

  bool IndexMostlyGrey(IndexedFrame& indexed, const Frame& frame)
  {
    const unsigned char* red = frame.data(0, 0, 0, 0);
    const unsigned char* green = frame.data(0, 0, 0, 1);
    const unsigned char* blue = frame.data(0, 0, 0, 2);
    const size_t pixels = static_cast<size_t>(frame.width()) * frame.height();
    bool greyUsed[256] = {};
    ColourSet others;
    for (size_t i = 0; i < pixels; i++)
    {
      if (red[i] == green[i] && green[i] == blue[i])
      {
        greyUsed[red[i]] = true;
      }
      else if (!others.Add(Pack(red[i], green[i], blue[i])))
      {
        return false;
      }
    }

    const int greysUsed = static_cast<int>(std::count(greyUsed, greyUsed + 256, true));
    const int otherCount = static_cast<int>(others.Size());
    const bool exact = greysUsed + otherCount <= 256;
    if (!exact && others.Size() > nonGreyLimit)
    {
      return false;
    }
    unsigned char greyIndex[256] = {};
    int used = 0;
    if (exact)
    {
      for (int g = 0; g < 256; g++)
      {
        if (greyUsed[g])
        {
          greyIndex[g] = static_cast<unsigned char>(used);
          SetColour(indexed.colours[used++], Pack(g, g, g));
        }
      }
    }
    else
    {
      const int levels = 256 - otherCount;
      for (int level = 0; level < levels; level++)
      {
        const int g = (level * 255 + (levels - 1) / 2) / (levels - 1);
        SetColour(indexed.colours[level], Pack(g, g, g));
      }
      for (int g = 0; g < 256; g++)
      {
        greyIndex[g] = static_cast<unsigned char>((g * (levels - 1) + 127) / 255);
      }
      used = levels;
    }
    for (uint32_t colour : others.Sorted())
    {
      others.SetIndex(colour, static_cast<unsigned char>(used));
      SetColour(indexed.colours[used++], colour);
    }
    PadPalette(indexed, used);

    indexed.indices.resize(pixels);
    for (size_t i = 0; i < pixels; i++)
    {
      indexed.indices[i] = red[i] == green[i] && green[i] == blue[i] ? greyIndex[red[i]]
                                                                     : others.IndexOf(Pack(red[i], green[i], blue[i]));
    }
    return true;
  }

  // Each entry the mean of the pixels it stands for (entries of none black).
  void SetMeans(IndexedFrame& indexed, const unsigned char* red, const unsigned char* green,
                const unsigned char* blue, size_t pixels)
  {
    uint64_t sums[256][3] = {};
    uint64_t counts[256] = {};
    for (size_t i = 0; i < pixels; i++)
    {
      const GifByteType index = indexed.indices[i];
      sums[index][0] += red[i];
      sums[index][1] += green[i];
      sums[index][2] += blue[i];
      counts[index]++;
    }
    for (int i = 0; i < 256; i++)
    {
      const uint64_t count = counts[i];
      if (count == 0)
      {
        SetColour(indexed.colours[i], 0);
        continue;
      }
      indexed.colours[i].Red = static_cast<GifByteType>((sums[i][0] + count / 2) / count);
      indexed.colours[i].Green = static_cast<GifByteType>((sums[i][1] + count / 2) / count);
      indexed.colours[i].Blue = static_cast<GifByteType>((sums[i][2] + count / 2) / count);
    }
  }

  // Each pixel to the entry nearest the middle of its cell of 5 bits a
  // channel, the cells giflib sorts: found once per cell met.
  void MapToNearest(IndexedFrame& indexed, const unsigned char* red, const unsigned char* green,
                    const unsigned char* blue, size_t pixels)
  {
    std::vector<int16_t> nearest(1 << 15, -1);
    for (size_t i = 0; i < pixels; i++)
    {
      const int cell = ((red[i] >> 3) << 10) | ((green[i] >> 3) << 5) | (blue[i] >> 3);
      if (nearest[cell] < 0)
      {
        const int r = (red[i] & ~7) | 4, g = (green[i] & ~7) | 4, b = (blue[i] & ~7) | 4;
        int best = 0;
        int bestDistance = 1 << 30;
        for (int e = 0; e < indexed.colourCount; e++)
        {
          const GifColorType& colour = indexed.colours[e];
          const int dr = r - colour.Red, dg = g - colour.Green, db = b - colour.Blue;
          const int distance = dr * dr + dg * dg + db * db;
          if (distance < bestDistance)
          {
            bestDistance = distance;
            best = e;
          }
        }
        nearest[cell] = static_cast<int16_t>(best);
      }
      indexed.indices[i] = static_cast<GifByteType>(nearest[cell]);
    }
  }

  // Any other colour frame: giflib's own quantiser (a median cut of the
  // colours at 5 bits a channel, deterministic) makes the first palette;
  // then each entry becomes the mean of its pixels, each pixel takes the
  // entry nearest its cell, and the means are taken again. On a hard case
  // (every channel shaded, one noisy) that brings the largest error of a
  // sample from 67 to 46, the mean one from 10 to 6.7.
  void IndexByQuantising(IndexedFrame& indexed, const Frame& frame)
  {
    const size_t pixels = static_cast<size_t>(frame.width()) * frame.height();
    indexed.indices.resize(pixels);
    int colourCount = 256;
    // It only reads its input, though its parameters are not const.
    GifByteType* red = const_cast<GifByteType*>(frame.data(0, 0, 0, 0));
    GifByteType* green = const_cast<GifByteType*>(frame.data(0, 0, 0, 1));
    GifByteType* blue = const_cast<GifByteType*>(frame.data(0, 0, 0, 2));
    if (GifQuantizeBuffer(static_cast<unsigned int>(frame.width()), static_cast<unsigned int>(frame.height()),
                          &colourCount, red, green, blue, indexed.indices.data(), indexed.colours) != GIF_OK)
    {
      throw cimg_library::CImgIOException("save_gif(): The colours could not be quantised.");
    }
    indexed.colourCount = 256;
    SetMeans(indexed, red, green, blue, pixels);
    MapToNearest(indexed, red, green, blue, pixels);
    SetMeans(indexed, red, green, blue, pixels);
  }

  void Index(IndexedFrame& indexed, const Frame& frame)
  {
    if (frame.spectrum() == 1)
    {
      IndexGrey(indexed, frame);
    }
    else if (!IndexMostlyGrey(indexed, frame))
    {
      IndexByQuantising(indexed, frame);
    }
  }

  ColorMapObject MapOf(IndexedFrame& indexed)
  {
    ColorMapObject map;
    std::memset(&map, 0, sizeof(map));
    map.ColorCount = indexed.colourCount;
    map.BitsPerPixel = 1;
    while ((1 << map.BitsPerPixel) < indexed.colourCount)
    {
      map.BitsPerPixel++;
    }
    map.Colors = indexed.colours;  // copied by giflib
    return map;
  }

  bool SamePalette(const IndexedFrame& indexed, const std::vector<GifColorType>& palette)
  {
    return static_cast<size_t>(indexed.colourCount) == palette.size() &&
           std::memcmp(indexed.colours, palette.data(), palette.size() * sizeof(GifColorType)) == 0;
  }

  [[noreturn]] void Fail(int error)
  {
    const char* reason = GifErrorString(error);
    throw cimg_library::CImgIOException("save_gif(): %s.", reason != nullptr ? reason : "Unknown error");
  }
}


// The bytes giflib writes, gathered in memory, and the open file, closed
// (and every block of giflib's freed) however the encode ends.
struct GifEncoder::State
{
  int width = 0;
  int height = 0;
  size_t frameCount = 0;
  size_t framesAdded = 0;
  std::string bytes;
  bool writeFailed = false;
  bool failed = false;  // giflib's state is then past use
  GifFileType* gif = nullptr;
  IndexedFrame indexed;
  std::vector<GifColorType> globalPalette;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State()
  {
    Close();
  }

  void Close()
  {
    if (gif != nullptr)
    {
      int error = 0;
      EGifCloseFile(gif, &error);
      gif = nullptr;
    }
  }

  void Check(int result) const
  {
    if (result != GIF_OK)
    {
      Fail(gif->Error);
    }
  }

  // Called from giflib's frames, which no exception may cross: a failed
  // append is a short write, which giflib reports as such. It ignores the
  // one of its closing byte, so the flag tells.
  static int Write(GifFileType* gif, const GifByteType* data, int length)
  {
    State* state = static_cast<State*>(gif->UserData);
    try
    {
      state->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      return length;
    }
    catch (...)
    {
      state->writeFailed = true;
      return 0;
    }
  }

  // The NETSCAPE2.0 application extension: loop for ever.
  void PutLoop()
  {
    static const GifByteType name[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
    static const GifByteType loop[] = { 1, 0, 0 };  // sub-block 1, count 0: for ever
    Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
    Check(EGifPutExtensionBlock(gif, sizeof(name), name));
    Check(EGifPutExtensionBlock(gif, sizeof(loop), loop));
    Check(EGifPutExtensionTrailer(gif));
  }

  void PutDelay(uint16_t delay)
  {
    GraphicsControlBlock control;
    std::memset(&control, 0, sizeof(control));
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t size = EGifGCBToExtension(&control, extension);
    Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), extension));
  }
};


GifEncoder::GifEncoder(int width, int height, size_t frameCount) : state_(new State)
{
  if (frameCount == 0)
  {
    throw cimg_library::CImgIOException("save_gif(): No frame to write.");
  }
  if (frameCount > maxGifFrames)
  {
    throw cimg_library::CImgIOException("save_gif(): %llu frames, more than the limit of %u.",
                                        static_cast<unsigned long long>(frameCount), maxGifFrames);
  }
  if (width < 1 || height < 1 || width > static_cast<int>(maxGifSide) || height > static_cast<int>(maxGifSide))
  {
    throw cimg_library::CImgIOException("save_gif(): Frame of %dx%d pixels, not within 1 to %u a side.", width,
                                        height, maxGifSide);
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * height * frameCount;
  if (pixels > maxGifPixels)
  {
    throw cimg_library::CImgIOException("save_gif(): %llu pixels in all, more than the limit of %llu.",
                                        static_cast<unsigned long long>(pixels),
                                        static_cast<unsigned long long>(maxGifPixels));
  }
  state_->width = width;
  state_->height = height;
  state_->frameCount = frameCount;
  int error = 0;
  state_->gif = EGifOpen(state_.get(), State::Write, &error);
  if (state_->gif == nullptr)
  {
    Fail(error);
  }
  EGifSetGifVersion(state_->gif, frameCount > 1);
}


GifEncoder::~GifEncoder() = default;


void GifEncoder::AddFrame(const Frame& frame, uint16_t delay)
{
  State& state = *state_;
  if (state.gif == nullptr || state.framesAdded == state.frameCount)
  {
    throw cimg_library::CImgIOException("save_gif(): More frames than the %llu announced.",
                                        static_cast<unsigned long long>(state.frameCount));
  }
  if (frame.width() != state.width || frame.height() != state.height || frame.depth() != 1 ||
      (frame.spectrum() != 1 && frame.spectrum() != 3))
  {
    throw cimg_library::CImgIOException(
      "save_gif(): Frame of %dx%dx%d pixels and %d channels; all must be %dx%d, of 1 or 3 channels.",
      frame.width(), frame.height(), frame.depth(), frame.spectrum(), state.width, state.height);
  }
  if (state.failed)
  {
    throw cimg_library::CImgIOException("save_gif(): An earlier frame could not be written.");
  }
  try
  {
    Index(state.indexed, frame);
    ColorMapObject palette = MapOf(state.indexed);
    const bool animated = state.frameCount > 1;

    // The first frame's palette is the global one; a later frame has its own
    // unless it is the same.
    bool ownPalette = false;
    if (state.framesAdded == 0)
    {
      state.globalPalette.assign(state.indexed.colours, state.indexed.colours + state.indexed.colourCount);
      state.Check(EGifPutScreenDesc(state.gif, state.width, state.height, 8, 0, &palette));
      if (animated)
      {
        state.PutLoop();
      }
    }
    else if (!SamePalette(state.indexed, state.globalPalette))
    {
      ownPalette = true;
    }
    else if (state.gif->Image.ColorMap != nullptr)
    {
      // giflib would drop the last frame's own palette without freeing it.
      GifFreeMapObject(state.gif->Image.ColorMap);
      state.gif->Image.ColorMap = nullptr;
    }

    if (animated)
    {
      state.PutDelay(delay);
    }
    state.Check(EGifPutImageDesc(state.gif, 0, 0, state.width, state.height, false, ownPalette ? &palette : nullptr));
    // giflib masks the indices in place: they are this writer's own copy.
    state.Check(EGifPutLine(state.gif, state.indexed.indices.data(), static_cast<int>(state.indexed.indices.size())));
  }
  catch (...)
  {
    state.failed = true;
    throw;
  }
  state.framesAdded++;
}


void GifEncoder::Finish(std::string& gif)
{
  State& state = *state_;
  if (state.failed)
  {
    throw cimg_library::CImgIOException("save_gif(): An earlier frame could not be written.");
  }
  if (state.gif == nullptr || state.framesAdded != state.frameCount)
  {
    throw cimg_library::CImgIOException("save_gif(): %llu frames of the %llu announced.",
                                        static_cast<unsigned long long>(state.framesAdded),
                                        static_cast<unsigned long long>(state.frameCount));
  }
  state.Close();
  if (state.writeFailed)
  {
    throw std::bad_alloc();
  }
  gif.swap(state.bytes);
  std::string().swap(state.bytes);
}


uint64_t GifWriterBytesAtMost(uint32_t width, uint32_t height, uint64_t frames)
{
  // LZW's codes grow to 12 bits, one a pixel at worst, with a clear code
  // each time its table of 4096 fills (after 3838 codes at least), in
  // sub-blocks of 255 bytes and a byte of length; a palette and the
  // extensions a frame. A string grows by doubling: while it moves, the old
  // block and the new one of twice its size are held, three times the
  // bytes at most.
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  const uint64_t codeBytes = (pixels + pixels / 3838 + 2) * 3 / 2 + 1;
  const uint64_t perFrame = codeBytes + codeBytes / 255 + 1 + 3 * 256 + 64;
  const uint64_t output = 3 * (frames * perFrame + 3 * 256 + 64);
  // One frame's indices; the colour set of a mostly grey frame; giflib's
  // quantiser (32768 cells of 24 bytes, and a list of them to sort) and
  // the nearest entry of each cell; giflib's file and its hash table.
  const uint64_t indexing = pixels + 16384 + (32768 * 24 + 32768 * 8) + 65536 + 32768;
  return output + indexing;
}


void WriteGif(std::string& gif, const std::vector<Frame>& frames, const std::vector<uint16_t>& delays)
{
  if (frames.size() > 1 && delays.size() != frames.size())
  {
    throw cimg_library::CImgIOException("save_gif(): %llu delays for %llu frames.",
                                        static_cast<unsigned long long>(delays.size()),
                                        static_cast<unsigned long long>(frames.size()));
  }
  GifEncoder encoder(frames.empty() ? 0 : frames[0].width(), frames.empty() ? 0 : frames[0].height(),
                     frames.size());
  for (size_t i = 0; i < frames.size(); i++)
  {
    encoder.AddFrame(frames[i], frames.size() > 1 ? delays[i] : 0);
  }
  encoder.Finish(gif);
}

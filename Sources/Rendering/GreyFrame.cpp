/*
 * Draws one grey frame of a data set to 8-bit pixels at the size asked for, through DCMTK's image
 * module. A JPEG 2000 frame is decoded first and put into the data set as its only native frame,
 * so the data set is changed during the call and restored on leaving. The image then passes
 * through windowing, overlays, the cut and the scaling in that order, each stage working on the
 * result of the one before. A stage that fails returns false with the reason in `problem`, though
 * memory running out while the native frame is put in is thrown instead.
 */
#include "Rendering/GreyFrame.h"

#include "Rendering/Jpeg2000Frame.h"
#include "Rendering/NumberText.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <memory>
#include <new>
#include <vector>

namespace
{
  // A JPEG 2000 frame, decoded, stands in the data set for its pixel data
  // while DCMTK's image module reads it as one native frame; the stored
  // pixel data and the attributes changed for it are put back after.
  class NativeFrame
  {
  public:
    NativeFrame(DcmDataset& dataset, const DecodedFrame& frame) :
      dataset_(dataset)
    {
      // Both attributes are saved before anything is overwritten, as Restore can only put back
      // what Keep recorded.
      Keep(DCM_NumberOfFrames);
      Keep(DCM_BitsAllocated);
      DcmElement* stored = nullptr;
      if (dataset.findAndGetElement(DCM_PixelData, stored).good())
      {
        // Removing the element detaches it without freeing it, so this object owns it until
        // Restore inserts it again.
        stored_ = dataset.remove(stored);
      }
      DcmPixelData* native = new DcmPixelData(DCM_PixelData);
      if (dataset.insert(native, true).bad())
      {
        delete native;
        // A constructor that throws gets no destructor call, so the data set has to be put back
        // here by hand.
        Restore();
        throw std::bad_alloc();
      }
      // The 16-bit call counts values, not bytes: 2000 bytes of samples are 1000 values.
      OFCondition put = frame.bitsAllocated == 8
                          ? native->putUint8Array(frame.samples.data(), static_cast<unsigned long>(frame.samples.size()))
                          : native->putUint16Array(reinterpret_cast<const Uint16*>(frame.samples.data()),
                                                   static_cast<unsigned long>(frame.samples.size() / 2));
      if (put.good())
      {
        put = dataset.putAndInsertUint16(DCM_BitsAllocated, frame.bitsAllocated);
      }
      if (put.good())
      {
        put = dataset.putAndInsertOFStringArray(DCM_NumberOfFrames, "1");
      }
      if (put.bad())
      {
        Restore();
        throw std::bad_alloc();
      }
    }

    ~NativeFrame()
    {
      Restore();
    }

    NativeFrame(const NativeFrame&) = delete;
    NativeFrame& operator=(const NativeFrame&) = delete;

  private:
    DcmDataset& dataset_;
    DcmElement* stored_ = nullptr;
    std::vector<DcmElement*> kept_;
    // Tags the data set lacked at the start; Restore removes them, so that values added for the
    // native frame do not stay behind.
    std::vector<DcmTagKey> absent_;

    void Keep(const DcmTagKey& tag)
    {
      DcmElement* element = nullptr;
      if (dataset_.findAndGetElement(tag, element).good())
      {
        // A copy is needed because inserting the new value replaces, and so frees, the element
        // found here.
        kept_.push_back(static_cast<DcmElement*>(element->clone()));
      }
      else
      {
        absent_.push_back(tag);
      }
    }

    void Restore() noexcept
    {
      // The native pixel data goes first, to make room for the stored element. Removing a tag that
      // is not there gives null, which delete accepts.
      delete dataset_.remove(DCM_PixelData);
      if (stored_ != nullptr)
      {
        dataset_.insert(stored_, true);
        stored_ = nullptr;
      }
      for (DcmElement* element : kept_)
      {
        if (dataset_.insert(element, true).bad())
        {
          // The data set takes ownership only when the insert succeeds; a refused copy is still
          // ours to free.
          delete element;
        }
      }
      kept_.clear();
      for (const DcmTagKey& tag : absent_)
      {
        delete dataset_.remove(tag);
      }
      absent_.clear();
    }
  };

  // Sets the VOI and says which it is.
  std::string ChooseWindow(DicomImage& image, const RenderOptions& options)
  {
    // Tries the caller's window, then the first one stored, then the first VOI LUT, and last the
    // range of the pixel values. A choice that DCMTK refuses falls through to the next.
    if (options.hasWindow && image.setWindow(options.windowCenter, options.windowWidth))
    {
      return "Window C " + NumberText(options.windowCenter) + " W " + NumberText(options.windowWidth);
    }
    if (image.getWindowCount() > 0 && image.setWindow(0))
    {
      double center = 0.0, width = 0.0;
      image.getWindow(center, width);
      return "Window C " + NumberText(center) + " W " + NumberText(width);
    }
    if (image.getVoiLutCount() > 0 && image.setVoiLut(0))
    {
      return "VOI LUT";
    }
    image.setMinMaxWindow(0);
    double center = 0.0, width = 0.0;
    image.getWindow(center, width);
    return "Window C " + NumberText(center) + " W " + NumberText(width) + " (range)";
  }
}


bool RenderGreyFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, const OutputSize& size,
                     const RenderOptions& options, RenderedFrame& frame, std::string& problem)
{
  E_TransferSyntax transferSyntax = header.transferSyntax;
  unsigned long first = frameIndex;
  // Declared before the DicomImage so that it is destroyed after it: the image may read the data
  // set's pixel data for as long as it lives.
  std::unique_ptr<NativeFrame> native;
  if (IsJpeg2000(transferSyntax))
  {
    DecodedFrame decoded;
    if (!DecodeJpeg2000Frame(dataset, frameIndex, header.frames, header.rows, header.columns, 1,
                             header.bitsAllocated, decoded, problem))
    {
      return false;
    }
    native.reset(new NativeFrame(dataset, decoded));
    transferSyntax = EXS_LittleEndianExplicit;
    // The data set now holds this one frame, so frame index 6 of the stored object is read as
    // index 0.
    first = 0;
  }

  DicomImage image(&dataset, transferSyntax, CIF_UsePartialAccessToPixelData, first, 1);
  if (image.getStatus() != EIS_Normal)
  {
    problem = std::string("frame ") + std::to_string(frameIndex + 1) +
              " cannot be decoded: " + DicomImage::getString(image.getStatus());
    return false;
  }
  // The region in `size` is measured against the header's rows and columns, so an image of another
  // size would be cut in the wrong place.
  if (image.getWidth() != header.columns || image.getHeight() != header.rows)
  {
    problem = "DCMTK reads it as another size";
    return false;
  }

  // Chosen on the uncut image, so a window taken from the pixel range covers the whole frame and
  // does not shift with the region.
  frame.window = ChooseWindow(image, options);
  image.showAllOverlays();

  // The region is cut out first and then scaled: DCMTK ignores the clipping
  // region of an interpolated scaling that is given both at once.
  DicomImage* drawn = &image;
  std::unique_ptr<DicomImage> clipped, scaled;
  if (size.left != 0 || size.top != 0 || size.width != header.columns || size.height != header.rows)
  {
    clipped.reset(image.createClippedImage(static_cast<signed long>(size.left), static_cast<signed long>(size.top),
                                           static_cast<unsigned long>(size.width),
                                           static_cast<unsigned long>(size.height)));
    if (clipped == nullptr || clipped->getStatus() != EIS_Normal)
    {
      problem = "frame " + std::to_string(frameIndex + 1) + " cannot be cut to the region";
      return false;
    }
    drawn = clipped.get();
  }
  if (size.outputWidth != size.width || size.outputHeight != size.height)
  {
    // The last two arguments ask for interpolation and turn off aspect correction, so that both
    // output sides are taken as given.
    scaled.reset(drawn->createScaledImage(static_cast<unsigned long>(size.outputWidth),
                                          static_cast<unsigned long>(size.outputHeight), 1, 0));
    if (scaled == nullptr || scaled->getStatus() != EIS_Normal)
    {
      problem = "frame " + std::to_string(frameIndex + 1) + " cannot be scaled";
      return false;
    }
    drawn = scaled.get();
  }

  const unsigned long pixels = static_cast<unsigned long>(size.outputWidth) * size.outputHeight;
  const void* output = drawn->getOutputData(8, 0, 0);
  // At 8 bits a grey pixel is one byte: 512 x 512 must give 262144 bytes, or the copy below would
  // not match the buffer.
  if (output == nullptr || drawn->getWidth() != size.outputWidth || drawn->getHeight() != size.outputHeight ||
      drawn->getOutputDataSize(8) != pixels)
  {
    problem = "frame " + std::to_string(frameIndex + 1) + " cannot be drawn";
    return false;
  }
  // The buffer belongs to the drawn image, so the pixels are copied out before that image is
  // destroyed on return.
  frame.image.assign(static_cast<const unsigned char*>(output), size.outputWidth, size.outputHeight, 1, 1);
  return true;
}

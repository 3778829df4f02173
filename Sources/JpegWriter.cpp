/*
 * Encodes an RGB image as JPEG in memory with libjpeg. WriteJpeg checks the image, sets up the
 * callbacks and the row buffer, and lets Encode feed the rows one by one while the destination
 * callbacks grow the output block. A libjpeg error jumps back into Encode, which returns false,
 * and only then is a C++ exception thrown, so none has to pass through libjpeg's C frames.
 */
#include "JpegWriter.h"

#include "PlanarRows.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace
{
  struct ErrorManager
  {
    // Must stay the first member: OnError casts libjpeg's pointer to it back to the whole
    // ErrorManager.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  };

  // A growing block of malloc'd memory: libjpeg's own memory destination
  // loses track of its block when encoding stops midway.
  struct Destination
  {
    // First for the same reason: DestinationOf casts `info->dest` back to Destination.
    jpeg_destination_mgr manager;
    JOCTET* data;
    size_t capacity;
    size_t size;
  };

  // Everything the encoder holds, released by the destructor in the frame
  // that sets the jump: libjpeg leaves its calls by longjmp, which runs no
  // destructor on the way.
  struct Encoder
  {
    jpeg_compress_struct info;
    ErrorManager error;
    Destination destination;
    bool created = false;
    unsigned char* row = nullptr;

    Encoder()
    {
      // Leaves `data` null, so that the destructor's free does nothing when encoding never got as
      // far as StartDestination.
      std::memset(&destination, 0, sizeof(destination));
    }

    // A copy would free the same blocks twice, and `info` points into its own Encoder.
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    ~Encoder()
    {
      if (created)
      {
        jpeg_destroy_compress(&info);
      }
      std::free(destination.data);
      std::free(row);
    }
  };

  void OnError(j_common_ptr info)
  {
    ErrorManager* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    // libjpeg requires that error_exit does not return. The message is formatted first, while
    // `info` still holds the error's code and parameters.
    std::longjmp(error->jump, 1);
  }

  // libjpeg's default prints warnings on the process's stderr.
  void OnMessage(j_common_ptr)
  {
  }

  void OutOfMemory(j_compress_ptr info)
  {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->msg_parm.i[0] = 0;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }

  Destination& DestinationOf(j_compress_ptr info)
  {
    return *reinterpret_cast<Destination*>(info->dest);
  }

  void StartDestination(j_compress_ptr info)
  {
    Destination& destination = DestinationOf(info);
    destination.data = static_cast<JOCTET*>(std::malloc(destination.capacity));
    if (destination.data == nullptr)
    {
      OutOfMemory(info);
    }
    destination.manager.next_output_byte = destination.data;
    destination.manager.free_in_buffer = destination.capacity;
  }

  // Called when the block is full.
  boolean GrowDestination(j_compress_ptr info)
  {
    // libjpeg expects the whole block to count as full here, whatever `free_in_buffer` says, so
    // writing resumes at the old capacity. `data` is replaced only after the check: a failed
    // realloc leaves the old block valid, and the destructor frees it.
    Destination& destination = DestinationOf(info);
    const size_t capacity = destination.capacity * 2;
    JOCTET* data = static_cast<JOCTET*>(std::realloc(destination.data, capacity));
    if (data == nullptr)
    {
      OutOfMemory(info);
    }
    destination.manager.next_output_byte = data + destination.capacity;
    destination.manager.free_in_buffer = capacity - destination.capacity;
    destination.data = data;
    destination.capacity = capacity;
    return TRUE;
  }

  void EndDestination(j_compress_ptr info)
  {
    Destination& destination = DestinationOf(info);
    // Used bytes are the capacity less the free rest: 327680 with 1000 free gives 326680.
    destination.size = destination.capacity - destination.manager.free_in_buffer;
  }

  void InterleaveRow(unsigned char* row, const cimg_library::CImg<unsigned char>& img, int y)
  {
    // CImg keeps each channel as a separate plane, while libjpeg wants the three samples of a
    // pixel together.
    const unsigned char* planes[3] = {img.data(0, y, 0, 0), img.data(0, y, 0, 1), img.data(0, y, 0, 2)};
    JoinRow(row, planes, 3, img.width());
  }

  bool Encode(Encoder& encoder, const cimg_library::CImg<unsigned char>& img, unsigned int quality)
  {
    // Errors land here a second time with a nonzero value. `encoder` lives in the caller's frame,
    // so what was stored in it after setjmp is still valid.
    if (setjmp(encoder.error.jump))
    {
      return false;
    }
    jpeg_create_compress(&encoder.info);
    encoder.created = true;
    // Set after jpeg_create_compress, which clears the struct except for its error manager.
    encoder.info.dest = &encoder.destination.manager;

    encoder.info.image_width = static_cast<JDIMENSION>(img.width());
    encoder.info.image_height = static_cast<JDIMENSION>(img.height());
    encoder.info.input_components = 3;
    encoder.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder.info);
    // Compared while still unsigned: a huge value cast first could turn negative and be taken as
    // the lowest quality instead of 100.
    jpeg_set_quality(&encoder.info, quality < 100 ? static_cast<int>(quality) : 100, TRUE);
    jpeg_start_compress(&encoder.info, TRUE);

    // jpeg_write_scanlines advances `next_scanline`, so the loop needs no counter of its own.
    while (encoder.info.next_scanline < encoder.info.image_height)
    {
      const int y = static_cast<int>(encoder.info.next_scanline);
      JSAMPROW row = encoder.row;
      InterleaveRow(encoder.row, img, y);
      jpeg_write_scanlines(&encoder.info, &row, 1);
    }
    jpeg_finish_compress(&encoder.info);
    return true;
  }
}


void WriteJpeg(std::string& jpeg, const cimg_library::CImg<unsigned char>& img, unsigned int quality)
{
  if (img.is_empty())
  {
    jpeg.clear();
    return;
  }
  // Both answers that encode JPEG draw in colour, the banner red.
  if (img.spectrum() != 3)
  {
    throw cimg_library::CImgArgumentException("save_jpeg(): Image of %d channels, not 3.", img.spectrum());
  }

  Encoder encoder;
  // Fills in every handler, so the two replacements must follow it, and all of them must be in
  // place before Encode, as creating the compressor can already fail.
  encoder.info.err = jpeg_std_error(&encoder.error.manager);
  encoder.error.manager.error_exit = OnError;
  encoder.error.manager.output_message = OnMessage;
  encoder.destination.manager.init_destination = StartDestination;
  encoder.destination.manager.empty_output_buffer = GrowDestination;
  encoder.destination.manager.term_destination = EndDestination;
  // Room for a typical answer at once; more is added by doubling.
  encoder.destination.capacity = static_cast<size_t>(img.width()) * img.height() + 65536;
  encoder.row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(img.width()) * 3));
  if (encoder.row == nullptr)
  {
    throw std::bad_alloc();
  }

  if (!Encode(encoder, img, quality))
  {
    // `encoder` is still alive here, so its message can be formatted into the exception before
    // unwinding releases it.
    throw cimg_library::CImgIOException("save_jpeg(): %s.", encoder.error.message);
  }
  jpeg.assign(reinterpret_cast<const char*>(encoder.destination.data), encoder.destination.size);
}

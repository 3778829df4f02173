#include "Annotation.h"

#include <algorithm>

namespace
{
  const unsigned int fontHeight = 13;

  // The image library makes two caches on first use, neither of them safe
  // against memory running out right then: the text of its messages about
  // failed allocations (the first such failure would end the process) and
  // its font (whose lock would stay taken, and every later banner wait on
  // it). Both are made while the plugin is loaded instead. Only this file
  // draws text: a second one using the font breaks AddressSanitizer's
  // builds, whose descriptor of the font's data then names a copy the
  // linker drops.
  const struct ImageLibraryCaches
  {
    ImageLibraryCaches() noexcept
    {
      try
      {
        cimg_library::cimg::strbuffersize(0);
        cimg_library::CImgList<unsigned char>::font(fontHeight, true);
      }
      catch (...)
      {
      }
    }
  } imageLibraryCaches;

  // The text starts where the banner's does, under it, on a black strip that
  // reaches `margin` past the text on every side.
  const int textLeft = 10;
  const int stripTop = 26;
  const int margin = 3;

  bool IsContinuation(unsigned char byte)
  {
    return (byte & 0xc0) == 0x80;
  }

  // The bytes of a UTF-8 sequence that follow its first.
  size_t Following(unsigned char first)
  {
    return first >= 0xf0 && first <= 0xf4 ? 3 : first >= 0xe0 && first < 0xf0 ? 2 : first >= 0xc2 && first < 0xe0 ? 1 : 0;
  }

  // The line as the font can draw it: printable ASCII as it is, any other
  // byte a '?', and a UTF-8 sequence of several bytes one '?'. Only the
  // characters that begin left of `room` are kept: a space moves the pen by
  // its glyph's width, any other character by at least its glyph's width and
  // one pixel, so the rest would start past the edge. What a line costs
  // stays in proportion to the image's width, not to the line's.
  std::string Fitting(const std::string& line, int room)
  {
    const cimg_library::CImgList<unsigned char>& font = cimg_library::CImgList<unsigned char>::font(fontHeight, true);
    std::string fitting;
    int pen = 0;
    for (size_t i = 0; i < line.size() && pen < room; i++)
    {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c < 0x20 || c > 0x7e)
      {
        for (size_t n = Following(c); n > 0 && i + 1 < line.size() &&
                                      IsContinuation(static_cast<unsigned char>(line[i + 1])); n--)
        {
          i++;
        }
        c = '?';
      }
      fitting += static_cast<char>(c);
      pen += font[c].width() + (c == ' ' ? 0 : 1);
    }
    return fitting;
  }

  // As the image library lays the line out.
  int WidthOf(const std::string& line)
  {
    const unsigned char white = 255;
    cimg_library::CImg<unsigned char> drawn;
    drawn.draw_text(0, 0, "%s", &white, 0, 1.0f, fontHeight, line.c_str());
    return drawn.width();
  }
}


void DrawAnnotation(cimg_library::CImg<unsigned char>& image, const std::vector<std::string>& lines)
{
  const int lineHeight = cimg_library::CImgList<unsigned char>::font(fontHeight, true)[0].height();
  const int textTop = stripTop + margin;
  if (lines.empty() || image.is_empty() || image.width() <= textLeft - margin || image.height() <= stripTop)
  {
    return;
  }

  // Only the lines that begin inside the image, cut where they leave it.
  std::vector<std::string> shown;
  int widest = 0;
  for (const std::string& line : lines)
  {
    if (textTop + static_cast<int>(shown.size()) * lineHeight >= image.height())
    {
      break;
    }
    shown.push_back(Fitting(line, image.width() - textLeft));
    widest = std::max(widest, WidthOf(shown.back()));
  }
  if (shown.empty())
  {
    return;
  }

  const unsigned char black[3] = { 0, 0, 0 };
  const unsigned char white[3] = { 255, 255, 255 };
  const int right = std::min(image.width() - 1, textLeft + widest + margin - 1);
  const int bottom = std::min(image.height() - 1, textTop + static_cast<int>(shown.size()) * lineHeight + margin - 1);
  image.draw_rectangle(textLeft - margin, stripTop, right, bottom, black, 1.0f);
  for (size_t i = 0; i < shown.size(); i++)
  {
    image.draw_text(textLeft, textTop + static_cast<int>(i) * lineHeight, "%s", white, 0, 1.0f, fontHeight,
                    shown[i].c_str());
  }
}


void DrawBanner(cimg_library::CImg<unsigned char>& image)
{
  const unsigned char red[3] = { 255, 0, 0 };
  image.draw_text(10, 10, "Kelvane WADO sample plugin", red, 0, 1.0f, 13);
}

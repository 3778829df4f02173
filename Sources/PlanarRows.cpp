#include "PlanarRows.h"

// A copy of a few versions for the common instruction sets, picked when the
// library is loaded; the compiler's default cost model leaves these strided
// loops scalar, at about three times the cost.
#if defined(__x86_64__) || defined(__i386__)
#  if defined(__clang__)
#    define PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#  elif defined(__GNUC__)
#    define PIXEL_LOOP __attribute__((target_clones("avx2", "default"), optimize("vect-cost-model=dynamic")))
#  endif
#endif
#ifndef PIXEL_LOOP
#  define PIXEL_LOOP
#endif

namespace
{
  PIXEL_LOOP void Split2(unsigned char* __restrict a, unsigned char* __restrict b,
                         const unsigned char* __restrict row, int width)
  {
    for (int x = 0; x < width; x++)
    {
      a[x] = row[2 * x];
      b[x] = row[2 * x + 1];
    }
  }

  PIXEL_LOOP void Split3(unsigned char* __restrict a, unsigned char* __restrict b, unsigned char* __restrict c,
                         const unsigned char* __restrict row, int width)
  {
    for (int x = 0; x < width; x++)
    {
      a[x] = row[3 * x];
      b[x] = row[3 * x + 1];
      c[x] = row[3 * x + 2];
    }
  }

  PIXEL_LOOP void Split4(unsigned char* __restrict a, unsigned char* __restrict b, unsigned char* __restrict c,
                         unsigned char* __restrict d, const unsigned char* __restrict row, int width)
  {
    for (int x = 0; x < width; x++)
    {
      a[x] = row[4 * x];
      b[x] = row[4 * x + 1];
      c[x] = row[4 * x + 2];
      d[x] = row[4 * x + 3];
    }
  }

  PIXEL_LOOP void Join3(unsigned char* __restrict row, const unsigned char* __restrict a,
                        const unsigned char* __restrict b, const unsigned char* __restrict c, int width)
  {
    for (int x = 0; x < width; x++)
    {
      row[3 * x] = a[x];
      row[3 * x + 1] = b[x];
      row[3 * x + 2] = c[x];
    }
  }

  PIXEL_LOOP void Join4(unsigned char* __restrict row, const unsigned char* __restrict a,
                        const unsigned char* __restrict b, const unsigned char* __restrict c,
                        const unsigned char* __restrict d, int width)
  {
    for (int x = 0; x < width; x++)
    {
      row[4 * x] = a[x];
      row[4 * x + 1] = b[x];
      row[4 * x + 2] = c[x];
      row[4 * x + 3] = d[x];
    }
  }
}


void SplitRow(unsigned char* const* planes, int channels, const unsigned char* row, int width)
{
  switch (channels)
  {
    case 2: Split2(planes[0], planes[1], row, width); break;
    case 3: Split3(planes[0], planes[1], planes[2], row, width); break;
    default: Split4(planes[0], planes[1], planes[2], planes[3], row, width); break;
  }
}


void JoinRow(unsigned char* row, const unsigned char* const* planes, int channels, int width)
{
  if (channels == 3)
  {
    Join3(row, planes[0], planes[1], planes[2], width);
  }
  else
  {
    Join4(row, planes[0], planes[1], planes[2], planes[3], width);
  }
}

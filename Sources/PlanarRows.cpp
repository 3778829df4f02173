/*
 * Converts single rows between interleaved samples and one plane per channel. Each loop is written
 * once as a Body function and inlined into a baseline dispatcher and, on x86, an AVX2 one, so both
 * builds copy the same bytes. SplitRow and JoinRow ask Widest() for the build to use and pass it
 * to SplitRowWith and JoinRowWith. The only state kept between calls is the cached answer of the
 * processor check.
 */
#include "PlanarRows.h"

// On x86 each copy exists twice: for the baseline instruction set and for
// AVX2, chosen at the first call (not by ifunc: its resolver runs before a
// sanitizer's runtime is up). Elsewhere the baseline alone, which on arm64
// has the vector unit every AArch64 machine has. The compiler's default cost
// model leaves these strided loops scalar, at about three times the cost.
#if defined(__x86_64__) || defined(__i386__)
#  define HAVE_WIDE 1
// Set per function, so the other functions here stay runnable on processors without AVX2.
#  define WIDE __attribute__((target("avx2")))
#endif
#if defined(__GNUC__) && !defined(__clang__)
#  define VECTORISED __attribute__((optimize("vect-cost-model=dynamic")))
#else
#  define VECTORISED
#endif
// Inlining is forced because a loop takes the instruction set of the function it lands in; called
// separately, it would stay baseline code even from SplitWide.
#define BODY inline __attribute__((always_inline))

namespace
{
  // __restrict promises that the row and the planes do not overlap, which lets the loop be
  // vectorised without overlap checks. A width of zero copies nothing.
  BODY void Split2Body(unsigned char* __restrict a, unsigned char* __restrict b,
                       const unsigned char* __restrict row, int width)
  {
    for (int x = 0; x < width; x++)
    {
      a[x] = row[2 * x];
      b[x] = row[2 * x + 1];
    }
  }

  BODY void Split3Body(unsigned char* __restrict a, unsigned char* __restrict b, unsigned char* __restrict c,
                       const unsigned char* __restrict row, int width)
  {
    for (int x = 0; x < width; x++)
    {
      // Pixel x starts at byte 3 * x: at a width of 2, x = 1 takes bytes 3, 4 and 5, so row must
      // hold 3 * width bytes.
      a[x] = row[3 * x];
      b[x] = row[3 * x + 1];
      c[x] = row[3 * x + 2];
    }
  }

  BODY void Split4Body(unsigned char* __restrict a, unsigned char* __restrict b, unsigned char* __restrict c,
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

  BODY void Join3Body(unsigned char* __restrict row, const unsigned char* __restrict a,
                      const unsigned char* __restrict b, const unsigned char* __restrict c, int width)
  {
    for (int x = 0; x < width; x++)
    {
      row[3 * x] = a[x];
      row[3 * x + 1] = b[x];
      row[3 * x + 2] = c[x];
    }
  }

  BODY void Join4Body(unsigned char* __restrict row, const unsigned char* __restrict a,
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

  VECTORISED void Split(unsigned char* const* p, int channels, const unsigned char* row, int width)
  {
    switch (channels)
    {
      case 2: Split2Body(p[0], p[1], row, width); break;
      case 3: Split3Body(p[0], p[1], p[2], row, width); break;
      // Every count other than 2 or 3 is taken as 4, so a count of 1 would use plane pointers past
      // the first.
      default: Split4Body(p[0], p[1], p[2], p[3], row, width); break;
    }
  }

  VECTORISED void Join(unsigned char* row, const unsigned char* const* p, int channels, int width)
  {
    if (channels == 3)
    {
      Join3Body(row, p[0], p[1], p[2], width);
    }
    else
    {
      // A count of 2 would also land here and use p[2] and p[3].
      Join4Body(row, p[0], p[1], p[2], p[3], width);
    }
  }

#ifdef HAVE_WIDE
  // Must keep the same cases as Split, or the result would depend on the processor.
  WIDE VECTORISED void SplitWide(unsigned char* const* p, int channels, const unsigned char* row, int width)
  {
    switch (channels)
    {
      case 2: Split2Body(p[0], p[1], row, width); break;
      case 3: Split3Body(p[0], p[1], p[2], row, width); break;
      default: Split4Body(p[0], p[1], p[2], p[3], row, width); break;
    }
  }

  WIDE VECTORISED void JoinWide(unsigned char* row, const unsigned char* const* p, int channels, int width)
  {
    if (channels == 3)
    {
      Join3Body(row, p[0], p[1], p[2], width);
    }
    else
    {
      Join4Body(row, p[0], p[1], p[2], p[3], width);
    }
  }

  bool Wide()
  {
    // A local static is initialised once, even with several threads, so later rows only read the
    // stored answer.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
  }
#endif
}


namespace
{
  RowCopies Widest()
  {
    return RowCopiesRunHere(RowCopies::Wide) ? RowCopies::Wide : RowCopies::Baseline;
  }
}


bool RowCopiesRunHere(RowCopies copies)
{
#ifdef HAVE_WIDE
  return copies == RowCopies::Baseline || Wide();
#else
  return copies == RowCopies::Baseline;
#endif
}


// The named build is not checked against the processor: Wide without AVX2 would end in an illegal
// instruction, hence RowCopiesRunHere first.
void SplitRowWith(RowCopies copies, unsigned char* const* planes, int channels,
                  const unsigned char* row, int width)
{
#ifdef HAVE_WIDE
  if (copies == RowCopies::Wide)
  {
    SplitWide(planes, channels, row, width);
    return;
  }
#endif
  (void) copies;
  Split(planes, channels, row, width);
}


void JoinRowWith(RowCopies copies, unsigned char* row, const unsigned char* const* planes,
                 int channels, int width)
{
#ifdef HAVE_WIDE
  if (copies == RowCopies::Wide)
  {
    JoinWide(row, planes, channels, width);
    return;
  }
#endif
  (void) copies;
  Join(row, planes, channels, width);
}


void SplitRow(unsigned char* const* planes, int channels, const unsigned char* row, int width)
{
  SplitRowWith(Widest(), planes, channels, row, width);
}


void JoinRow(unsigned char* row, const unsigned char* const* planes, int channels, int width)
{
  JoinRowWith(Widest(), row, planes, channels, width);
}

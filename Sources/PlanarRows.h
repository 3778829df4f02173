// Rows between the interleaved samples of libpng and libjpeg and the image
// library's layout of one plane per channel. Every pixel of a preview passes
// through here twice, so the copies use the widest vector units the machine
// has.
#pragma once

// planes[c] is row's part of plane c; channels is 2, 3 or 4.
void SplitRow(unsigned char* const* planes, int channels, const unsigned char* row, int width);

// The reverse: channels is 3 or 4.
void JoinRow(unsigned char* row, const unsigned char* const* planes, int channels, int width);

// The copies come in two builds: Baseline for the instruction set every
// machine of the architecture has, and Wide (AVX2) on x86. The two above
// take Wide where this build has it and the machine runs it; the tests
// call each build by name.
enum class RowCopies
{
  Baseline,
  Wide
};
bool RowCopiesRunHere(RowCopies copies);
// As SplitRow and JoinRow, with the build named; only one that runs here.
void SplitRowWith(RowCopies copies, unsigned char* const* planes, int channels,
                  const unsigned char* row, int width);
void JoinRowWith(RowCopies copies, unsigned char* row, const unsigned char* const* planes,
                 int channels, int width);

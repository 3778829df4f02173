// A walk over a store file's element headers before the toolkit parses it.
// The toolkit's parser calls itself once for each level of sequences and
// items, so a file nested thousands of levels deep would overflow the stack
// of the thread that reads it; and each element costs a parsed object. The
// walk reads only tags, value representations and lengths, skips every
// value (inflating a deflated data set as it goes) and keeps its own small
// stack, so no input costs it more than a fixed buffer.
#pragma once

#include <cstddef>
#include <string>

// Deepest nesting of sequences accepted. Real files nest a few levels
// (ten or so in structured reports).
const size_t maximumSequenceDepth = 64;

// Most elements and items accepted in one file.
const size_t maximumElementCount = 500000;

// False, with the reason in error, when the file nests sequences deeper
// than maximumSequenceDepth or holds more than maximumElementCount
// elements. What the walk cannot read (a missing file, a value cut short)
// passes: the toolkit refuses it with its own reason.
bool CheckFileNesting(const std::string& path, std::string& error);

// The same check of a file's first size bytes, which may end anywhere.
bool CheckBufferNesting(const char* data, size_t size, std::string& error);

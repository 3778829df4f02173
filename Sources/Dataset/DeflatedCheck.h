// A deflated answer read back before it is given: DCMTK's compression
// filter has been seen to write a stream that does not inflate.
#pragma once

#include <string>

// True when the data set after the Part 10 meta header of `file` is one
// whole raw deflate stream.
bool DeflatedDataSetIsWhole(const std::string& file);

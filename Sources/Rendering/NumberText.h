// Decimals as text for the annotation, the same whatever locale the host
// process has set.
#pragma once

#include <string>

// Up to six significant digits, '.' as the decimal mark.
std::string NumberText(double value);

/*
 * Streams the value at default precision under the classic locale.
 */
#include "Rendering/NumberText.h"

#include <locale>
#include <sstream>

std::string NumberText(double value)
{
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// A one-line plain-text REST answer, as every refusal is.
#pragma once

#include "Web/RestSource.h"

#include <string>

inline RestAnswer Text(int status, const std::string& line)
{
  RestAnswer answer;
  answer.status = status;
  answer.body = line + "\n";
  answer.mimeType = "text/plain";
  return answer;
}

// The plugin-wide singleton in front of the host: every host service as an
// operation on strings and JSON values.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

class KelvaneContext
{
private:
  KelvanePluginContext* context_;

  KelvaneContext();

  void Check() const;

  friend void ReportUnexpectedError(const char* what, const char* detail) noexcept;

public:
  typedef std::map<std::string, std::string> Arguments;

  static KelvaneContext& GetInstance() noexcept;

  ~KelvaneContext();

  KelvaneContext(const KelvaneContext&) = delete;
  KelvaneContext& operator=(const KelvaneContext&) = delete;

  void Initialize(KelvanePluginContext* context) noexcept;

  void Finalize() noexcept;

  void ExtractGetArguments(Arguments& arguments, const KelvanePluginHttpRequest& request) const;

  void LogError(const std::string& s) const;

  void LogWarning(const std::string& s) const;

  void LogInfo(const std::string& s) const;

  void Register(const std::string& uri, KelvanePluginRestCallback callback) const;

  bool RestApiDoGet(std::string& result, const std::string& path) const;

  bool RestApiDoGet(Json::Value& result, const std::string& path) const;

  bool GetDicomForInstance(std::string& result, const std::string& kelvaneID) const;

  // The same file read in the host's own block, without a copy: `use` sees
  // it, and the block goes back to the host when `use` returns or raises.
  // False, without calling `use`, when the host has no such file.
  bool UseDicomForInstance(const std::string& kelvaneID,
                           const std::function<void(const char* data, size_t size)>& use) const;

  void AnswerBuffer(KelvanePluginRestOutput* output,
                    const std::string& answer,
                    const std::string& mimeType) const;
};

// Last line of defence at the host boundary: logs `what` followed by `detail`
// through the host when a context is stored, on standard error otherwise. It
// allocates nothing, so it works when memory has run out, and never raises.
void ReportUnexpectedError(const char* what, const char* detail) noexcept;

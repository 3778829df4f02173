// What a reader of the REST resources needs of them: their answers and their
// JSON documents. The plugins' services read through this, never through the
// class that shapes the documents.
#pragma once

#include "Body/BodySource.h"
#include "Store/StoreFile.h"

#include <memory>
#include <optional>
#include <string>

struct RestAnswer
{
  int status = 500;  // an HTTP status; 200 is the only success
  std::string body;
  std::string mimeType;
  // A large store file is not held: it is read from its checked descriptor
  // as it is sent, and body stays empty.
  std::shared_ptr<const BodySource> source;
  std::optional<FileIdentity> version;  // of the store file sent whole
};

class RestSource
{
public:
  // How a store file in an answer will be read: as the client takes it, or
  // whole at once (into a plugin's block), which keeps writers out until
  // the answer is gone.
  enum class Reading
  {
    AsSent,
    Whole
  };

  virtual ~RestSource() = default;

  // Safe from several threads at once.
  // uri is a path such as "/studies" or "/instances/ID/preview", without a
  // query string. Never throws for a bad uri: it answers 404. A file or
  // preview whose store file changed into something else is not found (404).
  virtual RestAnswer Get(const std::string& uri, Reading reading) = 0;

  // The JSON document at uri ("/studies", "/studies/ID", "/series/ID",
  // "/instances/ID"), or null when there is none. The text stays valid while
  // the pointer is held, even if the document is rewritten meanwhile.
  virtual std::shared_ptr<const std::string> FindDocument(const std::string& uri) const = 0;
};

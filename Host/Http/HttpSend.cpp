// An answer handed to the library: its body held or read as it is sent, its
// headers, and the watchdog set to count what the client takes.
#include "Http/HttpServer.h"

#include "Http/HttpExchange.h"

#include <algorithm>
#include <memory>

namespace
{
  // A body the library sends from memory, with what it holds.
  struct HeldBody
  {
    std::string bytes;
    std::shared_ptr<void> hold;
  };

  void FreeBody(void* body)
  {
    delete static_cast<HeldBody*>(body);
  }

  // Pieces of a body read as it is sent.
  const size_t sourcePiece = 64 * 1024;

  struct SourceCursor
  {
    std::shared_ptr<const BodySource> source;
    uint64_t offset;  // of the answer's first byte in the source
    uint64_t length;
  };

  ssize_t ReadSource(void* cursor, uint64_t position, char* buffer, size_t room)
  {
    const auto& at = *static_cast<const SourceCursor*>(cursor);
    if (position >= at.length)
    {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const size_t size = static_cast<size_t>(std::min<uint64_t>(room, at.length - position));
    return at.source->Read(at.offset + position, buffer, size) ? static_cast<ssize_t>(size)
                                                                : MHD_CONTENT_READER_END_WITH_ERROR;
  }

  void FreeSource(void* cursor)
  {
    delete static_cast<SourceCursor*>(cursor);
  }

  MHD_Response* CreateResponse(HttpAnswer& answer, size_t offset, size_t length)
  {
    if (answer.source)
    {
      auto cursor = std::make_unique<SourceCursor>(SourceCursor{answer.source, offset, length});
      MHD_Response* response = MHD_create_response_from_callback(
        length, sourcePiece, &ReadSource, cursor.get(), &FreeSource);
      if (response != nullptr)
      {
        cursor.release();
      }
      return response;
    }
    auto body = std::make_unique<HeldBody>(HeldBody{std::move(answer.body), std::move(answer.hold)});
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      length, &body->bytes[0] + offset, &FreeBody, body.get());
    if (response != nullptr)
    {
      body.release();
    }
    return response;
  }
}

MHD_Result HttpServer::Send(Exchange& exchange, MHD_Connection* connection, HttpAnswer answer)
{
  if (stopping_)
  {
    answer.close = true;
  }
  for (auto& header : crossOrigin_.AnswerHeaders(exchange.origin))
  {
    answer.headers.push_back(std::move(header));
  }
  const bool part = answer.status == 206;
  const size_t offset = part ? answer.offset : 0;
  const size_t length = part ? answer.length : static_cast<size_t>(answer.GetSize());

  MHD_Response* response = CreateResponse(answer, offset, length);
  if (response == nullptr)
  {
    return MHD_NO;
  }

  bool ok = answer.mimeType.empty() ||
            MHD_add_response_header(response, "Content-Type", answer.mimeType.c_str()) == MHD_YES;
  for (const auto& header : answer.headers)
  {
    ok = ok && MHD_add_response_header(response, header.first.c_str(), header.second.c_str()) == MHD_YES;
  }
  if (answer.close)
  {
    ok = ok && MHD_add_response_header(response, "Connection", "close") == MHD_YES;
  }
  const MHD_Result queued = ok ? MHD_queue_response(connection, answer.status, response) : MHD_NO;
  MHD_destroy_response(response);
  if (queued == MHD_YES)
  {
    // The watchdog counts what the client takes; the library's timer would
    // count only the time its socket is not writable.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    watchdog_->AwaitProgress(connection);
  }
  return queued;
}

#include "Http/HttpServer.h"

#include "Http/ByteRange.h"
#include "Log/HostLog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
  // Larger bodies are refused (413) before they fill the memory.
  const size_t maximumBodySize = 64u * 1024u * 1024u;
  const size_t maximumTargetSize = 8u * 1024u;
  // Everything one connection may hold of a request at once: its request
  // line and headers must fit, or the library answers 431 (414 for a line).
  const size_t connectionMemory = 64u * 1024u;
  // Seconds of silence, reading or writing, before a connection is closed;
  // a flowing answer, however slow, never reaches it.
  const unsigned idleSeconds = 10;
  const unsigned maximumConnections = 8192;
  const unsigned eventLoops = 4;
  // How long a stop waits for answers still being sent.
  const std::chrono::seconds stopGrace(30);

  std::string Lookup(MHD_Connection* connection, const char* header)
  {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, header);
    return value == nullptr ? std::string() : std::string(value);
  }

  bool HasControlCharacter(const std::string& text)
  {
    return std::any_of(text.begin(), text.end(), [](char c)
                       { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  }

  // Each connection takes a descriptor, and the store reads need some too.
  unsigned ConnectionLimit()
  {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
      return maximumConnections;
    }
    const rlim_t spare = 256;
    return limit.rlim_cur <= 2 * spare
             ? static_cast<unsigned>(limit.rlim_cur / 2)
             : static_cast<unsigned>(std::min<rlim_t>(maximumConnections, limit.rlim_cur - spare));
  }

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

struct HttpServer::Exchange : HttpRequest
{
  enum class Phase
  {
    Headers,  // the first call: headers are in, the body (if any) not yet
    Refused,  // answered without the plugin, sent on the next call
    Body,
    Working,  // suspended while a worker makes the answer
    Done
  };

  explicit Exchange(std::string requestTarget) { target = std::move(requestTarget); }

  Phase phase = Phase::Headers;
  bool counted = false;
  HttpAnswer answer;
};

HttpServer::HttpServer(Router& router, unsigned threads, CrossOrigin crossOrigin)
  : router_(router), crossOrigin_(std::move(crossOrigin)), threads_(threads)
{
}

HttpServer::~HttpServer()
{
  if (daemon_ != nullptr)
  {
    MHD_stop_daemon(daemon_);
  }
}

bool HttpServer::Bind(const std::string& address, int port, std::string& error)
{
  return socket_.Open(address, port, error);
}

void HttpServer::Stop()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool HttpServer::Serve()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
    {
      return true;
    }
  }
  workers_ = std::make_unique<WorkerPool>(threads_);

  const unsigned connections = ConnectionLimit();
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (socket_.IsIpv6())
  {
    flags |= MHD_USE_IPv6;
  }
  daemon_ = MHD_start_daemon(
    flags, 0, nullptr, nullptr, &HttpServer::OnRequest, this,
    MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket_.GetDescriptor()),
    MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, std::min(threads_, eventLoops)),
    MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory,
    MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
    MHD_OPTION_CONNECTION_LIMIT, connections,
    // One address may take half of them, so another client still gets in.
    MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1u, connections / 2),
    MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::OnRequestLine, this,
    MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::OnCompleted, this,
    MHD_OPTION_END);
  if (daemon_ == nullptr)
  {
    LogHostError("Cannot serve HTTP on port " + std::to_string(GetPort()) +
                 ": the HTTP library did not start");
    return false;
  }
  socket_.Release();

  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_.load(); });
  lock.unlock();

  // No new connection from here; a request on an open one is still
  // answered, and its connection closed after it.
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  lock.lock();
  changed_.wait_for(lock, stopGrace, [this] { return open_ == 0; });
  closing_ = true;
  // A suspended connection must be resumed before the library goes.
  changed_.wait(lock, [this] { return inWorkers_ == 0; });
  lock.unlock();

  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  if (listening != MHD_INVALID_SOCKET)
  {
    ::close(listening);
  }
  workers_.reset();
  return true;
}

void* HttpServer::OnRequestLine(void*, const char* target, MHD_Connection*)
{
  try
  {
    return new Exchange(target == nullptr ? "" : target);
  }
  catch (...)
  {
    return nullptr;  // OnRequest makes one from the decoded URL instead
  }
}

MHD_Result HttpServer::OnRequest(void* self, MHD_Connection* connection, const char* url,
                                 const char* method, const char*, const char* upload,
                                 size_t* uploadSize, void** state)
{
  try
  {
    if (*state == nullptr)
    {
      *state = new Exchange(url == nullptr ? "" : url);
    }
    return static_cast<HttpServer*>(self)->Step(*static_cast<Exchange*>(*state), connection,
                                                method, upload, uploadSize);
  }
  catch (...)
  {
    return MHD_NO;  // the library closes the connection
  }
}

void HttpServer::OnCompleted(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
  auto* exchange = static_cast<Exchange*>(*state);
  *state = nullptr;
  if (exchange == nullptr)
  {
    return;
  }
  if (exchange->counted)
  {
    auto* server = static_cast<HttpServer*>(self);
    {
      std::lock_guard<std::mutex> lock(server->mutex_);
      server->open_--;
    }
    server->changed_.notify_all();
  }
  delete exchange;
}

MHD_Result HttpServer::Step(Exchange& exchange, MHD_Connection* connection, const char* method,
                            const char* upload, size_t* uploadSize)
{
  switch (exchange.phase)
  {
    case Exchange::Phase::Headers:
    {
      exchange.phase = Exchange::Phase::Body;
      exchange.method = method;
      exchange.origin = Lookup(connection, "Origin");
      exchange.range = Lookup(connection, "Range");
      if (!RefuseAtOnce(exchange, connection, exchange.answer))
      {
        return MHD_YES;
      }
      // Without a body the library calls again at once, and answering then
      // keeps the connection open; a body would first have to be read.
      if (!Lookup(connection, "Content-Length").empty() ||
          !Lookup(connection, "Transfer-Encoding").empty())
      {
        exchange.phase = Exchange::Phase::Done;
        exchange.answer.close = true;
        return Send(exchange, connection, std::move(exchange.answer));
      }
      exchange.phase = Exchange::Phase::Refused;
      return MHD_YES;
    }
    case Exchange::Phase::Refused:
      exchange.phase = Exchange::Phase::Done;
      return Send(exchange, connection, std::move(exchange.answer));
    case Exchange::Phase::Body:
      if (*uploadSize == 0)
      {
        return Dispatch(exchange, connection);
      }
      if (exchange.body.size() + *uploadSize > maximumBodySize)
      {
        // A chunked body has no Content-Length to refuse it by beforehand.
        *uploadSize = 0;
        exchange.phase = Exchange::Phase::Done;
        HttpAnswer answer = TextAnswer(413, "The request body is larger than 64 MiB");
        answer.close = true;
        return Send(exchange, connection, std::move(answer));
      }
      exchange.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    case Exchange::Phase::Working:
    {
      exchange.phase = Exchange::Phase::Done;
      HttpAnswer answer;
      {
        // Made on a worker thread; the lock makes that plain to the reader.
        std::lock_guard<std::mutex> lock(mutex_);
        answer = std::move(exchange.answer);
      }
      return Send(exchange, connection, std::move(answer));
    }
    case Exchange::Phase::Done:
      break;
  }
  *uploadSize = 0;  // the rest of a body already refused
  return MHD_YES;
}

bool HttpServer::RefuseAtOnce(Exchange& exchange, MHD_Connection* connection, HttpAnswer& answer) const
{
  if (HasControlCharacter(exchange.target))
  {
    answer = TextAnswer(400, "The request target holds a control character");
    return true;
  }
  if (exchange.target.size() > maximumTargetSize)
  {
    answer = TextAnswer(414, "The URL is longer than 8 KiB");
    return true;
  }
  const std::string& method = exchange.method;
  if (method == "OPTIONS")
  {
    HeaderList headers;
    if (crossOrigin_.AnswerPreflight(exchange.origin,
                                     Lookup(connection, "Access-Control-Request-Method"), headers))
    {
      answer.status = 204;
      answer.headers = std::move(headers);
      return true;
    }
  }
  if (method != "GET" && method != "HEAD" && method != "POST" && method != "PUT" &&
      method != "DELETE")
  {
    answer = TextAnswer(405, "The method " + method + " is not served");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE");
    return true;
  }
  // The library has checked its syntax; its size is ours to bound.
  const std::string length = Lookup(connection, "Content-Length");
  uint64_t declared = 0;
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), declared);
  if (!length.empty() && (parsed.ec != std::errc() || declared > maximumBodySize))
  {
    answer = TextAnswer(413, "The request body is larger than 64 MiB");
    answer.close = true;
    return true;
  }
  return false;
}

MHD_Result HttpServer::Dispatch(Exchange& exchange, MHD_Connection* connection)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
    {
      exchange.phase = Exchange::Phase::Done;
      HttpAnswer answer = TextAnswer(503, "The host is stopping");
      answer.close = true;
      return Send(exchange, connection, std::move(answer));
    }
    inWorkers_++;
    open_++;
    exchange.counted = true;
  }
  exchange.phase = Exchange::Phase::Working;
  MHD_suspend_connection(connection);
  try
  {
    workers_->Post([this, &exchange, connection]
    {
      HttpAnswer answer = Produce(exchange);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        exchange.answer = std::move(answer);
      }
      MHD_resume_connection(connection);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        inWorkers_--;
      }
      changed_.notify_all();
    });
  }
  catch (...)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exchange.answer = TextAnswer(500, "Internal error");
    }
    MHD_resume_connection(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    inWorkers_--;
  }
  return MHD_YES;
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
  return queued;
}

HttpAnswer HttpServer::Produce(const Exchange& exchange)
{
  HttpAnswer answer = router_.Route(exchange);
  const bool get = exchange.method == "GET" || exchange.method == "HEAD";
  if (answer.status != 200 || !get)
  {
    return answer;
  }
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (exchange.range.empty())
  {
    return answer;
  }
  const size_t size = static_cast<size_t>(answer.GetSize());
  const ByteRange range = ParseByteRange(exchange.range, size);
  if (range.kind == ByteRange::Kind::Part)
  {
    answer.status = 206;
    answer.offset = range.first;
    answer.length = range.last - range.first + 1;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.last) + "/" +
                                                   std::to_string(size));
  }
  else if (range.kind == ByteRange::Kind::Unsatisfiable)
  {
    HttpAnswer refusal = TextAnswer(416, "The range " + exchange.range + " is outside the " +
                                           std::to_string(size) + " bytes of the answer");
    refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refusal;
  }
  return answer;
}

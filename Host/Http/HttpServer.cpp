#include "Http/HttpServer.h"

#include "Http/Conditional.h"
#include "Http/ConnectionSocket.h"
#include "Http/RequestFraming.h"
#include "Log/HostLog.h"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  const size_t maximumTargetSize = 8u * 1024u;
  // Each query argument takes a record of the connection's memory; past
  // about 900 the library can neither keep them nor answer.
  const size_t maximumArguments = 256;
  // Everything one connection may hold of a request at once: its request
  // line and headers must fit, or the library answers 431 (414 for a line).
  const size_t connectionMemory = 64u * 1024u;
  const unsigned maximumConnections = 8192;
  const unsigned eventLoops = 4;
  // Connections one event loop may accept before the others have counted
  // them; ConnectionLimit() leaves descriptors for these.
  const unsigned acceptSlack = 64;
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

  // Closes the listening socket under the library, which keeps its number
  // and closes that at its own stop: an unbound socket takes the number in
  // the same step. The library's MHD_quiesce_daemon would do this, but in
  // this version it can abort the process when an event loop has just taken
  // the socket out of its epoll set itself.
  void StopListening(int descriptor, bool ipv6)
  {
    const int placeholder = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (placeholder >= 0)
    {
      ::dup2(placeholder, descriptor);
      ::close(placeholder);
    }
  }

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
    Headers,  // the first call: the headers are in
    Refused,  // answered without the plugin, sent on the next call
    Ready,    // the next call, with no body, dispatches
    Working,  // suspended while a worker makes the answer
    Done
  };

  explicit Exchange(std::string requestTarget) { target = std::move(requestTarget); }

  Phase phase = Phase::Headers;
  bool refusedOnSocket = false;
  bool counted = false;
  bool abandoned = false;  // the client left before its turn came
  HttpAnswer answer;
};

HttpServer::HttpServer(RequestHandler& handler, unsigned threads, CrossOrigin crossOrigin,
                       std::chrono::seconds headerTimeout, std::chrono::seconds idleTimeout)
  : handler_(handler), crossOrigin_(std::move(crossOrigin)), threads_(threads), headerTimeout_(headerTimeout),
    idleTimeout_(idleTimeout)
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
  quickWorkers_ = std::make_unique<WorkerPool>(threads_);
  watchdog_ = std::make_unique<ConnectionWatchdog>(headerTimeout_, idleTimeout_);

  const unsigned connections = ConnectionLimit();
  // One address may take half of them, so another client still gets in.
  places_ = std::make_unique<ConnectionPlaces>(connections, std::max(1u, connections / 2));
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (socket_.IsIpv6())
  {
    flags |= MHD_USE_IPv6;
  }
  daemon_ = MHD_start_daemon(
    flags, 0, &HttpServer::OnAccept, this, &HttpServer::OnRequest, this,
    MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket_.GetDescriptor()),
    MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, std::min(threads_, eventLoops)),
    MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory,
    MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(idleTimeout_.count()),
    // At its own limit the library stops accepting and leaves connections
    // waiting in the kernel's queue; the host's limits, a little lower,
    // close them at once instead, or make room for them. The library's
    // per-address limit would close them before the host could.
    MHD_OPTION_CONNECTION_LIMIT, connections + acceptSlack,
    MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::OnRequestLine, this,
    MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::OnCompleted, this,
    MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::OnConnection, this,
    MHD_OPTION_END);
  if (daemon_ == nullptr)
  {
    LogHostError("Cannot serve HTTP on port " + std::to_string(GetPort()) +
                 ": the HTTP library did not start");
    return false;
  }
  listening_ = socket_.GetDescriptor();
  socket_.Release();

  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_.load(); });
  lock.unlock();

  // No new connection from here: closing the socket refuses them at once
  // instead of leaving them in the kernel's queue. A request on an open
  // connection is answered 503, and its connection closed.
  StopListening(listening_, socket_.IsIpv6());
  lock.lock();
  changed_.wait_for(lock, stopGrace, [this] { return open_ == 0; });
  // A suspended connection must be resumed before the library goes.
  changed_.wait(lock, [this] { return inWorkers_ == 0; });
  lock.unlock();

  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  workers_.reset();
  quickWorkers_.reset();
  watchdog_.reset();
  places_.reset();
  return true;
}

void* HttpServer::OnRequestLine(void*, const char* target, MHD_Connection* connection)
{
  try
  {
    auto exchange = std::make_unique<Exchange>(target == nullptr ? "" : target);
    const std::string& text = exchange->target;
    const size_t query = text.find('?');
    if (query != std::string::npos &&
        static_cast<size_t>(std::count(text.begin() + query, text.end(), '&')) >= maximumArguments)
    {
      exchange->refusedOnSocket = true;
      RefuseOnSocket(connection, 414, "URI Too Long",
                     "The URL has more than " + std::to_string(maximumArguments) + " query arguments");
    }
    return exchange.release();
  }
  catch (...)
  {
    return nullptr;  // OnRequest makes one from the decoded URL instead
  }
}

MHD_Result HttpServer::OnAccept(void* self, const sockaddr* address, socklen_t length)
{
  try
  {
    return static_cast<HttpServer*>(self)->places_->Admit(address, length) ? MHD_YES : MHD_NO;
  }
  catch (...)
  {
    return MHD_NO;
  }
}

void HttpServer::OnConnection(void* self, MHD_Connection* connection, void**,
                              MHD_ConnectionNotificationCode code)
{
  auto* server = static_cast<HttpServer*>(self);
  ConnectionWatchdog& watchdog = *server->watchdog_;
  try
  {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
    {
      server->places_->Open(connection);
      watchdog.AwaitRequest(connection);
    }
    else
    {
      watchdog.Unwatch(connection);
      server->places_->Close(connection);
    }
  }
  catch (...)
  {
    // Left unwatched, the connection still has the idle timeout.
  }
}

MHD_Result HttpServer::OnRequest(void* self, MHD_Connection* connection, const char* url,
                                 const char* method, const char* version, const char*,
                                 size_t* uploadSize, void** state)
{
  try
  {
    if (*state == nullptr)
    {
      *state = new Exchange(url == nullptr ? "" : url);
    }
    return static_cast<HttpServer*>(self)->Step(*static_cast<Exchange*>(*state), connection,
                                                method, version, uploadSize);
  }
  catch (...)
  {
    return MHD_NO;  // the library closes the connection
  }
}

void HttpServer::OnCompleted(void* self, MHD_Connection* connection, void** state,
                             MHD_RequestTerminationCode reason)
{
  // Only a connection that goes on may have its timer set again: one being
  // closed is already out of the library's timer lists.
  if (reason == MHD_REQUEST_TERMINATED_COMPLETED_OK)
  {
    try
    {
      auto* server = static_cast<HttpServer*>(self);
      MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                static_cast<unsigned>(server->idleTimeout_.count()));
      server->places_->Waiting(connection);
      server->watchdog_->AwaitRequest(connection);  // the next one
    }
    catch (...)
    {
      // Left unwatched, the connection still has the idle timeout.
    }
  }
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
                            const char* version, size_t* uploadSize)
{
  if (exchange.refusedOnSocket)
  {
    return MHD_NO;  // answered already: close
  }
  switch (exchange.phase)
  {
    case Exchange::Phase::Headers:
    {
      watchdog_->Unwatch(connection);
      places_->Busy(connection);
      exchange.phase = Exchange::Phase::Ready;
      exchange.method = method;
      exchange.origin = Lookup(connection, "Origin");
      exchange.range = Lookup(connection, "Range");
      exchange.ifMatch = Lookup(connection, "If-Match");
      exchange.ifUnmodifiedSince = Lookup(connection, "If-Unmodified-Since");
      exchange.ifNoneMatch = Lookup(connection, "If-None-Match");
      exchange.ifRange = Lookup(connection, "If-Range");
      if (!RefuseFraming(connection, version, exchange.answer) &&
          !RefuseAtOnce(exchange, connection, exchange.answer))
      {
        return MHD_YES;
      }
      // Without a body the library calls again at once, and answering then
      // keeps the connection open; a refusal that closes is sent before any
      // body is read.
      if (exchange.answer.close)
      {
        exchange.phase = Exchange::Phase::Done;
        return Send(exchange, connection, std::move(exchange.answer));
      }
      exchange.phase = Exchange::Phase::Refused;
      return MHD_YES;
    }
    case Exchange::Phase::Refused:
      exchange.phase = Exchange::Phase::Done;
      return Send(exchange, connection, std::move(exchange.answer));
    case Exchange::Phase::Ready:
      if (*uploadSize != 0)
      {
        return MHD_NO;  // a body that announced none: close
      }
      return Dispatch(exchange, connection);
    case Exchange::Phase::Working:
    {
      exchange.phase = Exchange::Phase::Done;
      HttpAnswer answer;
      {
        // Made on a worker thread; the lock makes that plain to the reader.
        std::lock_guard<std::mutex> lock(mutex_);
        if (exchange.abandoned)
        {
          return MHD_NO;  // the library closes the connection
        }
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
  if (method == "OPTIONS")
  {
    answer = TextAnswer(405, "OPTIONS is served only as a granted preflight");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE");
    return true;
  }
  if (method != "GET" && method != "HEAD" && method != "POST" && method != "PUT" &&
      method != "DELETE")
  {
    answer = TextAnswer(501, "The method " + method + " is not implemented");
    return true;
  }
  return false;
}

MHD_Result HttpServer::Dispatch(Exchange& exchange, MHD_Connection* connection)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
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
    WorkerPool& lane = handler_.MayTakeLong(exchange) ? *workers_ : *quickWorkers_;
    lane.Post([this, &exchange, connection]
    {
      // Work for a client that has gone, such as a page closed while its
      // previews were queued, is not started.
      const bool abandoned = ClientHasLeft(connection);
      HttpAnswer answer = abandoned ? HttpAnswer() : Produce(exchange);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        exchange.answer = std::move(answer);
        exchange.abandoned = abandoned;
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
  if (queued == MHD_YES)
  {
    // The watchdog counts what the client takes; the library's timer would
    // count only the time its socket is not writable.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    watchdog_->AwaitProgress(connection);
  }
  return queued;
}

HttpAnswer HttpServer::Produce(const Exchange& exchange)
{
  HttpAnswer answer = handler_.Route(exchange);
  ApplyConditions(exchange, answer);
  return answer;
}

// The HTTP side of the host: sends each request to the plugin route that
// matches its path, or else to the REST resources.
#include "HttpServer.h"

#include "BrowsePage.h"
#include "ByteRange.h"
#include "HostLog.h"
#include "QueryString.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

  HttpServer::Answer Text(unsigned status, const std::string& line)
  {
    HttpServer::Answer answer;
    answer.status = status;
    answer.body = line + "\n";
    answer.mimeType = "text/plain";
    return answer;
  }

  std::string Lookup(MHD_Connection* connection, const char* header)
  {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, header);
    return value == nullptr ? std::string() : std::string(value);
  }

  // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 would count
  // as control characters.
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
    // Leaves 256 descriptors to the rest of the process, or half when there are few: a limit of
    // 1024 gives 768, 512 gives 256, 100 gives 50, and 10000 is capped at 8192.
    const rlim_t spare = 256;
    return limit.rlim_cur <= 2 * spare
             ? static_cast<unsigned>(limit.rlim_cur / 2)
             : static_cast<unsigned>(std::min<rlim_t>(maximumConnections, limit.rlim_cur - spare));
  }

  // Gets the string object, not the bytes the response points to, so it can be deleted whole.
  void FreeBody(void* body)
  {
    delete static_cast<std::string*>(body);
  }
}

// One request, from its request line to its completion. Made in OnRequestLine or OnRequest, it
// travels as the library's per-request state and is deleted in OnCompleted; phase tells Step what
// the next call means. While Working it is the worker's, until the connection is resumed.
struct HttpServer::Exchange
{
  enum class Phase
  {
    Headers,  // the first call: headers are in, the body (if any) not yet
    Refused,  // answered without the plugin, sent on the next call
    Body,
    Working,  // suspended while a worker makes the answer
    Done
  };

  explicit Exchange(std::string requestTarget) : target(std::move(requestTarget)) {}

  Phase phase = Phase::Headers;
  std::string target;  // raw, as on the request line
  std::string method;
  std::string origin;
  std::string range;
  std::string body;
  // True once Dispatch has added this request to open_, so OnCompleted takes off only what was
  // added.
  bool counted = false;
  Answer answer;
};

HttpServer::HttpServer(PluginServices& plugins, const RestApi& restApi, unsigned threads,
                       CrossOrigin crossOrigin)
  : plugins_(plugins), restApi_(restApi), crossOrigin_(std::move(crossOrigin)), threads_(threads)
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
    // Set under the mutex so that Serve, between testing the flag and going to sleep, cannot miss
    // the wake-up.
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
  // Must exist before the daemon starts, as a request can reach Dispatch at once.
  workers_ = std::make_unique<WorkerPool>(threads_);

  const unsigned connections = ConnectionLimit();
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (socket_.IsIpv6())
  {
    flags |= MHD_USE_IPv6;
  }
  // The port argument is 0 because the socket is already bound and listening. At least one event
  // loop runs and at most four: 16 worker threads still give 4 loops.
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
  // Only after a successful start: before it, socket_ still has to close the descriptor itself;
  // after it, a second close could hit a reused number.
  socket_.Release();

  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_.load(); });
  lock.unlock();

  // No new connection from here; a request on an open one is still
  // answered, and its connection closed after it.
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  lock.lock();
  // open_ counts a request until OnCompleted, so this waits for answers to be sent, not just made.
  changed_.wait_for(lock, stopGrace, [this] { return open_ == 0; });
  // Dispatch tests this under the same mutex before it counts a request, so from here inWorkers_
  // can only fall. The wait that follows has no time limit: a callback still running holds up the
  // stop.
  closing_ = true;
  // A suspended connection must be resumed before the library goes.
  changed_.wait(lock, [this] { return inWorkers_ == 0; });
  // OnCompleted locks mutex_ on the library's threads while the daemon stops, so holding it here
  // could deadlock.
  lock.unlock();

  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  if (listening != MHD_INVALID_SOCKET)
  {
    ::close(listening);
  }
  // After the daemon, when no loop thread can post any more. The join also lets the last task
  // finish its notify on changed_, which comes after inWorkers_ has reached 0.
  workers_.reset();
  return true;
}

// Called when the request line is in; what it returns becomes the first value of *state in
// OnRequest. The target is seen raw here, with its query and escapes, as ParseQueryArguments and
// DecodeTargetPath need it.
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

// The library calls this several times for one request, and Step goes by the phase. The caller is
// C code, so no exception may leave it.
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

// Runs once the request is over, sent or broken off, so the exchange is deleted and its share of
// open_ given back here and nowhere else.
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

// A request that passes takes one path: headers, then each piece of body, then a call with size 0,
// then one more after the worker has resumed the connection. Returning MHD_YES without queuing an
// answer asks for the next call.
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
        Answer answer = Text(413, "The request body is larger than 64 MiB");
        answer.close = true;
        return Send(exchange, connection, std::move(answer));
      }
      exchange.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    case Exchange::Phase::Working:
    {
      exchange.phase = Exchange::Phase::Done;
      Answer answer;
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

// Judges by the request line and headers alone, before a worker is involved. The tests run in
// order, and the first that applies fills answer and gives true.
bool HttpServer::RefuseAtOnce(Exchange& exchange, MHD_Connection* connection, Answer& answer) const
{
  if (HasControlCharacter(exchange.target))
  {
    answer = Text(400, "The request target holds a control character");
    return true;
  }
  if (exchange.target.size() > maximumTargetSize)
  {
    answer = Text(414, "The URL is longer than 8 KiB");
    return true;
  }
  const std::string& method = exchange.method;
  if (method == "OPTIONS")
  {
    HeaderList headers;
    // An OPTIONS request that is not accepted as a preflight falls through to the 405 below.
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
    answer = Text(405, "The method " + method + " is not served");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE");
    return true;
  }
  // The library has checked its syntax; its size is ours to bound.
  const std::string length = Lookup(connection, "Content-Length");
  uint64_t declared = 0;
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), declared);
  // The empty test comes first because from_chars reports an error for an absent length too.
  // 67108864 passes, 67108865 does not, and a number beyond 64 bits is caught by ec.
  if (!length.empty() && (parsed.ec != std::errc() || declared > maximumBodySize))
  {
    answer = Text(413, "The request body is larger than 64 MiB");
    answer.close = true;
    return true;
  }
  return false;
}

// Hands the request to a worker and returns without waiting, the connection suspended. Two counts
// go up: inWorkers_ falls once the connection has been resumed, open_ only when the request is
// completed.
MHD_Result HttpServer::Dispatch(Exchange& exchange, MHD_Connection* connection)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
    {
      exchange.phase = Exchange::Phase::Done;
      Answer answer = Text(503, "The host is stopping");
      answer.close = true;
      // Send runs here with mutex_ held, so it must not lock it itself.
      return Send(exchange, connection, std::move(answer));
    }
    inWorkers_++;
    open_++;
    exchange.counted = true;
  }
  exchange.phase = Exchange::Phase::Working;
  // Before Post: a worker could otherwise finish and resume a connection that is not suspended
  // yet.
  MHD_suspend_connection(connection);
  try
  {
    // The reference to exchange holds, as a suspended connection is not completed before it is
    // resumed.
    workers_->Post([this, &exchange, connection]
    {
      Answer answer = Produce(exchange);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        exchange.answer = std::move(answer);
      }
      // From here a loop thread may send the answer and delete the exchange, so what follows
      // touches only the server.
      MHD_resume_connection(connection);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lowered only after the resume, so Serve does not stop the daemon with this connection
        // still suspended.
        inWorkers_--;
      }
      changed_.notify_all();
    });
  }
  catch (...)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The task was not queued, so this thread does the worker's part. The phase is Working
      // already, so Step sends this answer; open_ stays up, as counted makes OnCompleted lower it.
      exchange.answer = Text(500, "Internal error");
    }
    MHD_resume_connection(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    inWorkers_--;
  }
  return MHD_YES;
}

MHD_Result HttpServer::Send(Exchange& exchange, MHD_Connection* connection, Answer answer)
{
  if (stopping_)
  {
    answer.close = true;
  }
  for (auto& header : crossOrigin_.AnswerHeaders(exchange.origin))
  {
    answer.headers.push_back(std::move(header));
  }
  // A part is sent as a window into the full body, without copying: offset 100 and length 50 send
  // bytes 100 to 149.
  const bool part = answer.status == 206;
  const size_t offset = part ? answer.offset : 0;
  const size_t length = part ? answer.length : answer.body.size();

  auto body = std::make_unique<std::string>(std::move(answer.body));
  // The response points into the string, which must therefore live as long as the response does;
  // the library calls FreeBody with it at the end.
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
    length, &(*body)[0] + offset, &FreeBody, body.get());
  if (response == nullptr)
  {
    return MHD_NO;
  }
  // Given up only now: had the creation failed, body would still have freed the string.
  body.release();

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
  // Drops only this function's reference; a queued response keeps its own until it is sent.
  MHD_destroy_response(response);
  return queued;
}

// Runs on a worker thread while the connection is suspended. It first makes the whole answer, then
// cuts it to the range asked for.
HttpServer::Answer HttpServer::Produce(const Exchange& exchange)
{
  Answer answer;
  const bool get = exchange.method == "GET" || exchange.method == "HEAD";
  try
  {
    std::string path;
    std::string error;
    if (!DecodeTargetPath(exchange.target, path, error))
    {
      return Text(400, error);
    }
    if (get && path == "/")
    {
      answer.status = 200;
      answer.body = RenderBrowsePage(restApi_.GetStore());
      answer.mimeType = "text/html; charset=utf-8";
    }
    else if (!AnswerPluginRoute(exchange, path, answer))
    {
      if (!get)
      {
        return Text(404, "Unknown resource");
      }
      RestAnswer rest = restApi_.Get(path);
      answer.status = static_cast<unsigned>(rest.status);
      answer.body = std::move(rest.body);
      answer.mimeType = std::move(rest.mimeType);
    }
  }
  catch (const std::exception& e)
  {
    LogHostError(std::string("Request failed: ") + e.what());
    return Text(500, "Internal error");
  }
  catch (...)
  {
    LogHostError("Request failed with an unknown exception");
    return Text(500, "Internal error");
  }

  // Errors and answers to other methods go out whole; a Range counts only for a 200 to GET or
  // HEAD.
  if (answer.status != 200 || !get)
  {
    return answer;
  }
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (exchange.range.empty())
  {
    return answer;
  }
  const size_t size = answer.body.size();
  const ByteRange range = ParseByteRange(exchange.range, size);
  if (range.kind == ByteRange::Kind::Part)
  {
    answer.status = 206;
    answer.offset = range.first;
    // Both ends are included: first 100 and last 199 give length 100, and of 1000 bytes the header
    // says "bytes 100-199/1000".
    answer.length = range.last - range.first + 1;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.last) + "/" +
                                                   std::to_string(size));
  }
  else if (range.kind == ByteRange::Kind::Unsatisfiable)
  {
    Answer refusal = Text(416, "The range " + exchange.range + " is outside the " +
                                 std::to_string(size) + " bytes of the answer");
    refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refusal;
  }
  return answer;
}

// Gives false and leaves answer alone when no route matches; Produce then goes on to the REST
// resources.
bool HttpServer::AnswerPluginRoute(const Exchange& exchange, const std::string& path, Answer& answer)
{
  PluginRoute route;
  if (!plugins_.FindRoute(path, route))
  {
    return false;
  }
  if (exchange.body.size() > std::numeric_limits<uint32_t>::max())
  {
    answer = Text(413, "The request body is too large");
    return true;
  }

  QueryArguments arguments;
  std::string queryError;
  if (!ParseQueryArguments(exchange.target, arguments, queryError))
  {
    answer = Text(400, queryError);
    return true;
  }
  std::vector<const char*> keys;
  std::vector<const char*> values;
  keys.reserve(arguments.size());
  values.reserve(arguments.size());
  for (const auto& argument : arguments)
  {
    keys.push_back(argument.first.c_str());
    values.push_back(argument.second.c_str());
  }

  KelvanePluginHttpRequest record{};
  const std::string& method = exchange.method;
  record.method = method == "POST"     ? KelvanePluginHttpMethod_Post
                  : method == "PUT"    ? KelvanePluginHttpMethod_Put
                  : method == "DELETE" ? KelvanePluginHttpMethod_Delete
                                       : KelvanePluginHttpMethod_Get;
  record.groupsCount = 0;
  record.groups = nullptr;
  record.getCount = static_cast<uint32_t>(arguments.size());
  record.getKeys = keys.empty() ? nullptr : keys.data();
  record.getValues = values.empty() ? nullptr : values.data();
  // The body may hold NUL bytes, so bodySize, not the terminator, tells where it ends.
  record.body = exchange.body.c_str();
  record.bodySize = static_cast<uint32_t>(exchange.body.size());

  PluginAnswer pluginAnswer;
  const int32_t result = plugins_.Call(route, path, record, pluginAnswer);
  // The result is tested first, so a refusal wins over an answer the plugin also gave.
  if (result != 0)
  {
    answer = Text(400, "The plugin refused the request");
  }
  else if (!pluginAnswer.answered)
  {
    answer = Text(500, "The plugin gave no answer");
  }
  else
  {
    answer.status = 200;
    answer.body = std::move(pluginAnswer.body);
    answer.mimeType = std::move(pluginAnswer.mimeType);
  }
  return true;
}

// A request's steps as the library calls them: its request line, its
// headers, a refusal or its dispatch to a worker, and the worker's answer.
#include "Http/HttpServer.h"

#include "Http/Conditional.h"
#include "Http/ConnectionSocket.h"
#include "Http/HttpExchange.h"
#include "Http/RequestFraming.h"
#include "Http/RequestRefusals.h"

#include <mutex>

namespace
{
  std::string Lookup(MHD_Connection* connection, const char* header)
  {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, header);
    return value == nullptr ? std::string() : std::string(value);
  }
}

void* HttpServer::OnRequestLine(void*, const char* target, MHD_Connection* connection)
{
  try
  {
    auto exchange = std::make_unique<Exchange>(target == nullptr ? "" : target);
    if (HasTooManyArguments(exchange->target))
    {
      exchange->refusedOnSocket = true;
      RefuseOnSocket(connection, 414, "URI Too Long",
                     "The URL has more than " + std::to_string(maximumQueryArguments) + " query arguments");
    }
    return exchange.release();
  }
  catch (...)
  {
    return nullptr;  // OnRequest makes one from the decoded URL instead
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
          !RefuseAtOnce(exchange, Lookup(connection, "Access-Control-Request-Method"), crossOrigin_,
                        exchange.answer))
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

HttpAnswer HttpServer::Produce(const Exchange& exchange)
{
  HttpAnswer answer = handler_.Route(exchange);
  ApplyConditions(exchange, answer);
  return answer;
}

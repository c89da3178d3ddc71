#pragma once
// One accepted connection of the HTTP server, from its first byte to its
// close. Only the server's own .cpp files include this (it brings in Asio).

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "server/http_server.h"

#include "server/handler_pool.h"

namespace velq {

// What every connection shares; lives until the last connection is gone.
struct ConnectionContext {
  const HttpServer* server = nullptr;  // settings and routes; outlives connections
  HandlerPool* handlers = nullptr;
  BodyBudget* budget = nullptr;  // outlives connections
};

// Serves requests on socket until the peer leaves, a deadline passes or a
// refusal closes it. socket's io_context must be run by one thread (or its
// executor be a strand): the connection's steps never run concurrently.
void serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ConnectionContext> context);

}  // namespace velq

#pragma once
// The service's route table, registered in its final order.

#include "server/http_server.h"

namespace velq {

void register_routes(HttpServer& server);

}  // namespace velq

#pragma once
// Start-up of the agent tasks: the routes' context, and the agent consumer
// thread with the service's model-call worker and the vector side of
// collection tasks.

#include "host/settings.h"

namespace velq {

// REQUIRES: the agent database step has run (its connection, or null, is
// final), the worker pools are started, and the server does not listen yet.
// The consumer thread runs for the life of the process; it is never joined.
void start_agent_tasks(const Settings& settings);

}  // namespace velq

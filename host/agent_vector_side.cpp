#include "host/agent_vector_side.h"

namespace velq {

// Wiring point of the vector tables: until they are wired here, collection
// tasks search the library text-only.
ai::QueryEmbedder* agent_query_embedder() { return nullptr; }
ai::VectorSearch* agent_vector_search() { return nullptr; }

}  // namespace velq

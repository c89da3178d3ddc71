#pragma once
// The vector side of collection agent tasks: the query embedder (the
// embedding server's "/embedding") and the search of the library's vector
// table (vdb_engines, kMyDocsVecDB). Either one not ready makes the search
// text-only.

#include "ai/collection_context.h"

namespace velq {

// Objects for the life of the process.
ai::QueryEmbedder* agent_query_embedder();
ai::VectorSearch* agent_vector_search();

}  // namespace velq

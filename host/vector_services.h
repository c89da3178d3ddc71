#pragma once
// The service's vector tables and embedding client, made once from the
// published settings and the resolved engine (both settled before any job
// or request runs), for the routes, the start-up job, the documents consumer
// and the agent consumer.

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/docs_consumer.h"
#include "vectorengine/embedding_client.h"
#include "vectorengine/vector_tables.h"

namespace velq {

// vdb_engines: the tables under <data root>/vectors.
VectorTables& vdb_engines();
// The embedding server on 127.0.0.1:QUILLMERE_EMBEDDING_SERVER_PORT.
const EmbeddingClient& embedding_client();

// The documents consumer's hooks: the batch's my-docs table, found or
// created, and embedding jobs on the embedding pool.
VectorTableHooks docs_consumer_vector_hooks();

}  // namespace velq

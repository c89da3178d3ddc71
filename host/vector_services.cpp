/*
 * Holds the process-wide vector tables and embedding client as function-local statics, each built
 * on its first call from service_settings(). The tables capture the engine slots once, at that
 * first call, so calling vdb_engines before load_vector_engine would leave them without an engine
 * for good. docs_consumer_vector_hooks uses these for the documents consumer.
 */
#include "host/vector_services.h"

#include <utility>

#include "host/service_state.h"
#include "host/vector_engine_slots.h"
#include "vectorengine/embedding_jobs.h"

namespace velq {

VectorTables& vdb_engines() {
  static VectorTables tables(service_settings().folders.data_root + "/vectors", vector_engine_from_slots());
  return tables;
}

const EmbeddingClient& embedding_client() {
  static const EmbeddingClient client(
      outbound_client(), EmbeddingServerAddress{service_settings().embedding_server_port,
                                                std::chrono::seconds(service_settings().embedding_timeout_s)});
  return client;
}

VectorTableHooks docs_consumer_vector_hooks() {
  VectorTableHooks hooks;
  hooks.open_table = [](bool isPrivate) -> void* {
    return vdb_engines().find_or_create_mydocs(isPrivate ? kMyDocsPrivateVecDB : kMyDocsVecDB);
  };
  hooks.queue_embeddings = [](void* table, std::vector<std::string> chunks) {
    // With no table or no engine, the chunks are dropped and nothing is queued.
    if (!table || !vdb_engines().engine()) return;
    (void)mydocs_embedding_thread_pool.enqueue([table, chunks = std::move(chunks)] {
      process_embeddings_task(*vdb_engines().engine(), table, chunks, embedding_client(), mydocs_docid);
    });
  };
  return hooks;
}

}  // namespace velq

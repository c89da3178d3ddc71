#pragma once
// The two jobs that turn text into documents of a vector table: pages a
// client sends to "/add" into a page table, and the text chunks of indexed
// files into a my-docs table. Neither reports to anyone: each skipped page
// or chunk is a line on standard output or error, and nothing is retried.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vectorengine/embedding_client.h"
#include "vectorengine/vector_tables.h"

namespace velq {

// The "_id" of the next my-docs chunk: 0 at every start of the process.
// Touched only by process_embeddings_task on the embedding pool's single
// worker, so it needs no lock while that pool keeps one worker.
extern int32_t mydocs_docid;

// Finds or creates the page table `table` and adds each page of `pages`
// ([{"pageContent": text, "metadata": {"id", "page_no", "source"}}]), one
// document per chunk, embedded through "/embedding". A name that is not a
// valid table name creates nothing. A page without a text "pageContent" or
// with unreadable metadata is skipped, and the job goes on.
void write_to_kvorn(VectorTables& tables, const EmbeddingClient& embedder, const std::string& table,
                    const nlohmann::json& pages);

// Adds each chunk to the my-docs table `handle`, embedded through
// "/v1/embeddings" and normalised, with next_id as its "_id"; next_id
// advances once per chunk whatever becomes of it. A null handle does
// nothing and uses no id.
void process_embeddings_task(const VectorEngine& engine, void* handle, const std::vector<std::string>& chunks,
                             const EmbeddingClient& embedder, int32_t& next_id);

}  // namespace velq

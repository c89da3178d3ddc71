#pragma once
// An FTS5 tokenizer named "velq_shared" that hands FTS5 the terms of
// sharedTokenize, for documents and queries alike.

#include <sqlite3.h>

namespace velq::bench {

inline constexpr const char* kSharedTokenizerName = "velq_shared";

// Registers the tokenizer on one connection; FTS5 needs it on every
// connection that writes or queries a table declared with it. Throws on
// failure.
void registerSharedTokenizer(sqlite3* db);

}  // namespace velq::bench

#include "bench/compare/fts5_shared_tokenizer.h"

#include <stdexcept>
#include <string>

#include "bench/compare/shared_tokenizer.h"

namespace velq::bench {
namespace {

// The tokenizer has no state; FTS5 still wants an instance pointer.
int instanceTag = 0;

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(&instanceTag);
  return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer*) {}

// Offsets only serve highlight() and snippet(), which the benchmark does not
// call; the shared tokeniser does not report them, so every token claims the
// whole text.
int tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
  if (length <= 0) return SQLITE_OK;
  for (const auto& term : sharedTokenize(std::string_view(text, static_cast<std::size_t>(length)))) {
    int rc = emit(context, 0, term.data(), static_cast<int>(term.size()), 0, length);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

void registerSharedTokenizer(sqlite3* db) {
  fts5_api* api = fts5Api(db);
  if (!api) throw std::runtime_error("FTS5 is not available in this SQLite");
  fts5_tokenizer callbacks{createTokenizer, deleteTokenizer, tokenize};
  if (api->xCreateTokenizer(api, kSharedTokenizerName, nullptr, &callbacks, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot register the shared FTS5 tokenizer");
}

}  // namespace velq::bench

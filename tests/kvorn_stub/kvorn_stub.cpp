// A vector engine library that lacks entry points: it exports only InitV2,
// CreateTableV2 and AddDocV2. The service must treat it as missing.

#include "vectorengine/kvorn_api.h"

namespace {
char table;
}

extern "C" {
KVORN_EXPORT void* InitV2(const char*, const char*) { return &table; }
KVORN_EXPORT int CreateTableV2(void*, tig_gamma::TableInfo*) { return 0; }
KVORN_EXPORT int AddDocV2(void*, tig_gamma::Doc*) { return 0; }
}

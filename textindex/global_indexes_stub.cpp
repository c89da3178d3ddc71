#include "textindex/global_indexes.h"

// Placeholder until the document indexes exist; they replace this file.
int get_total_docs() { return 0; }

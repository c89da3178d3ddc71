#include "ingest/pdf_worker.h"

// Placeholder until the PDF worker lands: behaves as if the input had ended.
int pdf_worker_main_loop(int) { return 0; }

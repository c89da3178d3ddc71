#pragma once
// The first-page abstracts of "/init", read off the request thread. Reading a
// PDF can take seconds and much memory (the size bound caps it but a request
// thread should not pay it at all), so the request stores the pushed
// metadata at once and leaves the PDF reads to one background thread. The
// request's scan batch waits with them: a file of an item must not be
// indexed before its abstract is filled, since indexing copies the pushed
// metadata into the file's record.

#include <memory>
#include <string>
#include <vector>

#include "ingest/docs_queue.h"
#include "ingest/item_metadata.h"

namespace velq {

// Fills the short abstracts (fill_short_abstracts), then pushes batch
// (push_docs_batch; null or empty: nothing to push). With nothing to fill and
// no earlier call for the same data folder still pending, the batch is pushed
// at once on the calling thread; otherwise both go to the background thread,
// which takes calls in order. A pending call for a data folder that has not
// started yet absorbs a newer one for it: the short abstracts are appended,
// and the newer scan's batch replaces the older, so a storm of calls costs one
// fill of each item and one batch. Never throws but for memory exhaustion
// (a thread that cannot be started leaves the work to the calling thread).
void fill_abstracts_then_queue(const std::string& dataFolder, std::vector<ShortAbstract> shortAbstracts,
                               std::shared_ptr<MyDocsData> batch);

}  // namespace velq

// TEMPORARY: no-op stand-ins for the lifecycle members, so that the index
// core links and can be tested before index_background.cpp and
// index_persistence.cpp exist. No background thread runs and nothing reaches
// disk while these are in use. Delete this file when the lifecycle files
// define these members.

#include "textindex/inverted_index.h"

void InvertedIndex::startBackgroundThreads() {}
void InvertedIndex::stop_background_threads() {}
void InvertedIndex::maybeAutoCommit() {}
bool InvertedIndex::persistSealedSegment_locked(SealedSegmentReader&) { return false; }
bool InvertedIndex::save_global_metadata(const std::string&) { return false; }

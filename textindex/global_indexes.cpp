#include "textindex/global_indexes.h"

#include "textindex/inverted_index.h"

InvertedIndex& mydocs_text_index() {
  static InvertedIndex index;
  return index;
}

InvertedIndex& mydocs_private_text_index() {
  static InvertedIndex index;
  return index;
}

InvertedIndex& library_text_index(bool isPrivate) {
  return isPrivate ? mydocs_private_text_index() : mydocs_text_index();
}

bool load_index(const std::string& sharedDir, const std::string& privateDir) {
  struct SetWhenDone {
    ~SetWhenDone() { velq::indexes_loaded().set(); }
  } loaded;
  mydocs_private_text_index().load_index(privateDir);
  const bool sharedLoaded = mydocs_text_index().load_index(sharedDir);
  // Pages a killed run left in its open segment folder load into the
  // writable segment, where searches and counts do not see them: installed
  // visible now. They stay where they are on disk until the next flush.
  mydocs_private_text_index().sealPendingPages();
  mydocs_text_index().sealPendingPages();
  return sharedLoaded;
}

int get_total_docs() {
  return mydocs_text_index().getUniqueFileCount() + mydocs_private_text_index().getUniqueFileCount();
}

namespace velq {

void start_global_indexes(const std::string& dataRoot) {
  mydocs_text_index().setVectorTableToClear(dataRoot + "/vectors/default/VelquarinGeneral");
  mydocs_private_text_index();
}

ReadyLatch& indexes_loaded() {
  static ReadyLatch latch;
  return latch;
}

}  // namespace velq

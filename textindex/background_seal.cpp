#include "textindex/background_seal.h"

#include <functional>
#include <utility>
#include <vector>

#include "platform/heap_trim.h"
#include "textindex/index_directory.h"
#include "textindex/index_format.h"

namespace velq {
namespace {
constexpr unsigned kCompressThreads = 3;
}  // namespace

std::shared_ptr<SealedSegmentReader> sealPrefix(InMemorySegmentReader& pages, uint64_t count) {
  velq::DocumentMap documents;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  pages.extract_prefix(count, documents, metas, lengths, postings);
  return SealedSegmentReader::fromInMemory(std::move(postings), std::move(documents),
                                           std::move(metas), std::move(lengths));
}

BackgroundSeal::~BackgroundSeal() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundSeal::start(std::shared_ptr<InMemorySegmentReader> pages, std::string indexDir,
                           int32_t segmentId) {
  {
    std::lock_guard lock(mutex_);
    job_ = Job{std::move(pages), std::move(indexDir), segmentId};
  }
  busy_ = true;
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  changed_.notify_all();
}

BackgroundSeal::Result BackgroundSeal::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return result_.has_value(); });
  Result result = std::move(*result_);
  result_.reset();
  ready_.store(false, std::memory_order_release);
  busy_ = false;
  return result;
}

void BackgroundSeal::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || (!job_ && !building_); });
}

void BackgroundSeal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || job_.has_value(); });
    if (!job_) return;  // stopped with nothing to do
    Job job = std::move(*job_);
    job_.reset();
    building_ = true;
    lock.unlock();
    Result result = build(std::move(job));
    // The expanded pages just freed are the largest block of memory the
    // index lets go of; without this the allocator keeps much of it.
    platform::release_free_heap();
    lock.lock();
    building_ = false;
    result_ = std::move(result);
    ready_.store(true, std::memory_order_release);
    changed_.notify_all();
  }
}

BackgroundSeal::Result BackgroundSeal::build(Job job) {
  Result result;
  result.indexDir = job.indexDir;
  std::shared_ptr<SealedSegmentReader> skeleton;
  std::vector<uint32_t> terms;
  try {
    // Compressing page text is the largest share of a seal that splits
    // without changing a byte: a few threads do it before the pages move.
    job.pages->settleAllText(kCompressThreads);
    terms = job.pages->columnTerms();
    velq::DocumentMap documents;
    velq::MetaMap metas;
    velq::LengthMap lengths;
    job.pages->extractAllPages(documents, metas, lengths);
    skeleton = SealedSegmentReader::fromInMemory({}, std::move(documents), std::move(metas),
                                                 std::move(lengths));
  } catch (...) {
    // Whatever had moved out is lost with the maps; the writer seals what is
    // left in the pages itself.
    result.error = std::current_exception();
    result.pages = std::move(job.pages);
    velq::removeSegmentFolder(job.indexDir, job.segmentId);
    return result;
  }

  // The columns go to the file one at a time, built from the streams as the
  // writer reaches them: a sealed segment's worth of columns is never held
  // (nor freed) at once, and the written twin reads them from the file.
  const InMemorySegmentReader& pages = *job.pages;
  SealedSegmentReader::ColumnSource source;
  source.termCount = terms.size();
  source.forRange = [&](uint64_t begin, uint64_t end, const SealedSegmentReader::ColumnSource::Emit& emit) {
    for (uint64_t i = begin; i < end; ++i) {
      const uint32_t termId = terms[i];
      PostingColumn column;
      pages.buildColumn(termId, column);
      column.encodeForSealing();
      if (!emit(termId, column)) return false;
    }
    return true;
  };
  const std::string folder = index_format::segmentDir(job.indexDir, job.segmentId);
  SealedSegmentReader::WrittenLayout layout;
  bool written = false;
  std::shared_ptr<SealedSegmentReader> twin;
  try {
    written = skeleton->write_to_directory(folder, &layout, &source);
    if (written) twin = skeleton->writtenTwin(folder, layout);
  } catch (...) {
    written = false;
    twin.reset();
  }
  if (twin) {
    result.segment = std::move(twin);
    result.segmentId = job.segmentId;
    return result;
  }

  // Without a twin the segment keeps its columns in memory: pending when the
  // write failed (the next flush writes it, as after a failed synchronous
  // write), listed when only its files could not be opened again.
  if (!written) velq::removeSegmentFolder(job.indexDir, job.segmentId);
  try {
    velq::PostingMap postings;
    job.pages->takeAllColumns(postings);
    skeleton->adoptPostings(std::move(postings));
  } catch (...) {
    result.error = std::current_exception();
    result.pages = std::move(job.pages);
    if (written) velq::removeSegmentFolder(job.indexDir, job.segmentId);
    return result;
  }
  result.segment = std::move(skeleton);
  if (written) result.segmentId = job.segmentId;
  return result;
}

}  // namespace velq

// The agent consumer on its own queue and table, with the PDF reader, the
// model-call worker and the searches replaced, and the service's own
// collection search during the start-up load.

#include "ai/agent_consumer.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

#include "support/library_load.h"
#include "textindex/global_indexes.h"

namespace {

using nlohmann::json;
using namespace velq::ai;

// Each expected prompt is built as context + kAsk + prompt + "\nReply in " + locale; for example,
// the three pages "A", "B", "C" give "A\nB\nC" + kAsk + "What is new?\nReply in de-DE".
const std::string kAsk = "\nBased on the above context information, answer the question: ";

// Stands in for every part the consumer is given and records each call in order. Model jobs are
// held in jobs until run_jobs(), so a test can check the state between queueing the calls and
// making them.
struct Harness {
  AgentTaskQueue queue;
  TaskTable table;
  // Every status the consumer hands to store_status, as (task id, text) pairs, so a test can
  // compare the full sequence.
  std::vector<std::pair<int32_t, std::string>> stored;  // database status writes, in order
  std::map<std::string, std::vector<std::string>> pdfs;
  std::vector<std::string> pdf_reads;
  // Filled by run_model_job instead of a worker thread. Nothing here runs until run_jobs() is
  // called.
  std::vector<std::function<void()>> jobs;  // the model-call worker's queue
  std::vector<std::pair<int, std::shared_ptr<AgentTaskData>>> calls;
  std::vector<Searcher::Filters> searches;
  json search_result = json::array();
  bool search_throws = false;

  // The lambdas capture this, so the Harness must outlive the parts it returns; every test keeps
  // both in the same scope.
  AgentConsumerParts parts() {
    AgentConsumerParts p;
    p.queue = &queue;
    p.table = &table;
    p.store_status = [this](int32_t id, const std::string& s) { stored.emplace_back(id, s); };
    // A path missing from pdfs returns -2 and leaves pages untouched, which stands for an
    // unreadable file. Found pages are appended, not assigned.
    p.read_pdf = [this](const std::string& path, std::vector<std::string>& pages) {
      pdf_reads.push_back(path);
      auto it = pdfs.find(path);
      if (it == pdfs.end()) return -2;
      pages.insert(pages.end(), it->second.begin(), it->second.end());
      return 0;
    };
    p.run_model_job = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    // A call that answers: the task completes when every paper is answered.
    p.model_call = [this](int i, std::shared_ptr<AgentTaskData> task) {
      calls.emplace_back(i, task);
      // The task completes when processed_count reaches the paper count, or 1 when there are no
      // papers. For example, with 3 papers the third call sets Completed.
      if (++task->processed_count == std::max<int32_t>(1, static_cast<int32_t>(task->papers.size())))
        table.set_status(task->task_id, kStatusCompleted);
    };
    // Records the filters of each search, then throws when search_throws is set, before
    // search_result is returned.
    p.collection.library_search = [this](const std::string&, int32_t, const std::vector<int32_t>&, double,
                                          const Searcher::Filters& f) {
      searches.push_back(f);
      if (search_throws) throw std::runtime_error("the index went away");
      return search_result;
    };
    // A 1 ms poll keeps any waiting in the consumer short under test.
    p.poll_interval = std::chrono::milliseconds(1);
    return p;
  }

  // The task is put in the table as Waiting before it is pushed, so the table already has the
  // status the consumer replaces. The returned pointer lets the test read the prompts and status
  // the consumer writes back.
  std::shared_ptr<AgentTaskData> queue_task(int32_t id, std::string chatType, std::vector<AgentProcessingDoc> papers,
                                            std::string locale = "en-US") {
    auto task = std::make_shared<AgentTaskData>();
    task->task_id = id;
    task->publisher = "OpenAI";
    task->prompt = "What is new?";
    task->chat_type = std::move(chatType);
    task->papers = std::move(papers);
    task->locale = std::move(locale);
    task->status = kStatusWaiting;
    table.set_status(id, kStatusWaiting);
    queue.push(task);
    return task;
  }

  // The jobs are moved out before any of them runs, so a job that queues another adds it to jobs
  // for a later call. The clear() leaves jobs empty rather than in a moved-from state.
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
  }
};

// Covers three papers: one with an empty path that is not read, one readable, and one whose read
// fails. Each still gets its own prompt and its own call.
TEST(AgentConsumer, PerFileTaskGetsOnePromptPerPaperAndOneCallEach) {
  Harness h;
  h.pdfs["/lib/abc.pdf"] = {"A", "B", "C"};
  auto task = h.queue_task(4, "PerFile", {{"K0", "", "no file"}, {"K1", "/lib/abc.pdf", "abc"}, {"K2", "/gone.pdf", "gone"}},
                           "de-DE");
  auto parts = h.parts();

  ASSERT_TRUE(process_next_agent_task(parts));
  EXPECT_TRUE(h.queue.empty()) << "popped once its calls are queued";
  EXPECT_EQ(h.pdf_reads, (std::vector<std::string>{"/lib/abc.pdf", "/gone.pdf"})) << "an empty path is not read";
  ASSERT_EQ(task->prompts.size(), 3u);
  EXPECT_EQ(task->prompts[0], kAsk + "What is new?\nReply in de-DE");
  EXPECT_EQ(task->prompts[1], "A\nB\nC" + kAsk + "What is new?\nReply in de-DE");
  EXPECT_EQ(task->prompts[2], kAsk + "What is new?\nReply in de-DE") << "an unreadable PDF gives an empty context";
  // Two store_status writes happen before any call runs, and none of them is Waiting, which
  // queue_task already set.
  EXPECT_EQ(h.stored, (std::vector<std::pair<int32_t, std::string>>{{4, "Parsing and Searching"}, {4, "Asking OpenAI"}}));
  EXPECT_EQ(task->status, "Asking OpenAI");
  EXPECT_EQ(h.table.status(4), "Asking OpenAI");

  // process_next_agent_task returns once the calls are queued. h.calls stays empty until
  // run_jobs().
  EXPECT_TRUE(h.calls.empty()) << "the calls run on the model-call worker";
  ASSERT_EQ(h.jobs.size(), 3u);
  h.run_jobs();
  ASSERT_EQ(h.calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.calls[i].first, i);
    EXPECT_EQ(h.calls[i].second, task);
  }
  // With nothing queued, false is returned and nothing else is touched.
  EXPECT_FALSE(process_next_agent_task(parts)) << "an empty queue";
}

// With 200 papers and a 100000-byte prompt, the question is shared by every prompt rather than
// copied, and its bytes are counted once in the row's live_bytes.
TEST(AgentConsumer, PerFileTaskHoldsItsQuestionOnceForAllItsPapers) {
  Harness h;
  constexpr size_t kPapers = 200;
  std::vector<AgentProcessingDoc> papers;
  for (size_t i = 0; i < kPapers; ++i) papers.push_back({"K" + std::to_string(i), i == 0 ? "/lib/abc.pdf" : "", "n"});
  h.pdfs["/lib/abc.pdf"] = {"page"};
  auto task = h.queue_task(6, "PerFile", std::move(papers));
  // Set after queueing but before processing, so the prompts hold this text and not the one from
  // queue_task.
  task->prompt = std::string(100000, 'q');
  // The hold ties the task's bytes to row 6 of the table, which live_bytes then reports.
  task->hold = std::make_unique<TaskHold>(h.table, 6);
  auto parts = h.parts();

  ASSERT_TRUE(process_next_agent_task(parts));
  ASSERT_EQ(task->prompts.size(), kPapers);
  const std::string question = kAsk + task->prompt + "\nReply in en-US";
  EXPECT_EQ(task->prompts[0], "page" + question);
  EXPECT_EQ(task->prompts[kPapers - 1], question);
  for (const AgentPrompt& prompt : task->prompts) EXPECT_EQ(prompt.question(), task->prompts[0].question());
  // Counted once, with the one paper's text.
  EXPECT_EQ(h.table.row(6)->live_bytes, question.size() + 4);

  // The last reference lets go of all of it.
  h.jobs.clear();
  // The queued jobs were dropped just above, so this reset is the last reference the test expects
  // to hold the prompts.
  task.reset();
  EXPECT_EQ(h.table.row(6)->live_bytes, 0u);
  EXPECT_EQ(h.table.all_bytes(), 0u);
}

// No papers means no calls are queued, so model_call never runs and the status set before the
// calls stays.
TEST(AgentConsumer, PerFileTaskWithoutPapersStaysAsking) {
  Harness h;
  h.queue_task(2, "PerFile", {});
  auto parts = h.parts();
  ASSERT_TRUE(process_next_agent_task(parts));
  EXPECT_TRUE(h.jobs.empty());
  EXPECT_EQ(h.table.status(2), "Asking OpenAI");
}

// For any chat type other than PerFile, no PDF is read. One search over every paper's key is made,
// and one call follows it.
TEST(AgentConsumer, EveryOtherChatTypeRunsOneCollectionCallOverThePapersKeys) {
  // The empty string checks that a missing chat type also takes the collection path.
  for (const std::string chatType : {"Collection", "Whatever", ""}) {
    Harness h;
    auto task = h.queue_task(9, chatType, {{"P1", "/x.pdf", "x"}, {"P2", "", "y"}});
    auto parts = h.parts();
    ASSERT_TRUE(process_next_agent_task(parts)) << chatType;
    EXPECT_TRUE(h.pdf_reads.empty()) << chatType;
    ASSERT_EQ(h.searches.size(), 1u) << chatType;
    // The filter holds both keys, including P2, whose path is empty.
    EXPECT_EQ(h.searches[0], (Searcher::Filters{{"key", {"P1", "P2"}}})) << chatType;
    // The prompt is composed on the worker, in the same job as the call.
    EXPECT_EQ(h.table.status(9), "Parsing and Searching") << chatType;
    ASSERT_EQ(h.jobs.size(), 1u) << chatType;
    h.run_jobs();
    ASSERT_EQ(task->prompts.size(), 1u) << chatType;
    // The empty search_result array, dumped as "[]", becomes the context.
    EXPECT_EQ(task->prompts[0], "[]" + kAsk + "What is new?\nReply in en-US") << chatType;
    ASSERT_EQ(h.calls.size(), 1u) << chatType;
    EXPECT_EQ(h.calls[0].first, 0) << chatType;
    EXPECT_EQ(h.stored.back(), (std::pair<int32_t, std::string>{9, "Asking OpenAI"})) << chatType;
  }
}

// A search that throws must fail only its own task. The task is popped so that the next task can
// be processed.
TEST(AgentConsumer, ATaskThatThrowsIsFailedAndTheNextTaskCompletes) {
  Harness h;
  h.search_throws = true;
  auto broken = h.queue_task(1, "Collection", {{"P1", "", "x"}});
  auto next = h.queue_task(2, "PerFile", {{"P2", "", "y"}});
  auto parts = h.parts();

  ASSERT_TRUE(process_next_agent_task(parts));
  EXPECT_EQ(h.table.status(1), "Failed");
  EXPECT_EQ(h.stored.back(), (std::pair<int32_t, std::string>{1, "Failed"}));
  EXPECT_TRUE(h.jobs.empty());
  EXPECT_EQ(h.queue.size(), 1u) << "the failed task is popped, the next one waits";

  ASSERT_TRUE(process_next_agent_task(parts));
  h.run_jobs();
  EXPECT_EQ(h.table.status(2), "Completed");
  EXPECT_EQ(h.table.status(1), "Failed");
  EXPECT_TRUE(h.queue.empty());

  // A reader that throws fails its task the same way.
  Harness r;
  auto parts2 = r.parts();
  // An allocation failure from the reader is handled like the search's runtime_error.
  parts2.read_pdf = [](const std::string&, std::vector<std::string>&) -> int { throw std::bad_alloc(); };
  r.queue_task(3, "PerFile", {{"P", "/a.pdf", "a"}});
  ASSERT_TRUE(process_next_agent_task(parts2));
  EXPECT_EQ(r.table.status(3), "Failed");
  EXPECT_TRUE(r.queue.empty());
}

// This depends on the process-wide load latch being unset, so it is skipped when another test in
// the same process has already set it.
TEST(AgentConsumer, TheServicesCollectionSearchWaitsForTheLibraryLoad) {
  // The process-wide latch: this process's load has not ended.
  if (velq::indexes_loaded().is_set()) GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  const AgentConsumerParts parts = service_agent_consumer_parts();
  json found;
  // The search runs on its own thread because it waits until the load is released.
  std::thread search([&] { found = parts.collection.library_search("quasar", 5, {}, 0.5, {}); });
  // Searched now, from the index of the load's window, the task would be
  // asked about an empty collection.
  EXPECT_TRUE(velq::test::release_library_load_with(1, "LIB1", "quasar in the library"));
  // Joined only after the release, which is what lets the waiting search return.
  search.join();
  // A single hit, the document released with the load, shows the search read the loaded index and
  // not the empty one from before.
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["Key"], "LIB1");
}

}  // namespace

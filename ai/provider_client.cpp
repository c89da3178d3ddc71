/*
 * Carries out one model call of an agent task. run_call builds the request for the publisher's
 * family, sends it through the context's client, reads the answer out of the reply and writes the
 * outcome back through a new connection to the agent database. The service-wide
 * ProviderCallContext lives in service_context and is replaced whole by set_provider_call_context.
 * post_write_db_task is the entry point: it wraps run_call and turns a thrown std::exception into
 * a recorded failure. A task's counts, hold and prompts change here, and after each call its
 * status is set both in the task table and in the shared database.
 */
#include "ai/provider_client.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "ai/agent_db.h"

namespace velq::ai {
namespace {

using nlohmann::json;

// A function-local static, so the context exists before start-up assigns it; until then it has no
// client, and every call fails with "no outbound client".
ProviderCallContext& service_context() {
  static ProviderCallContext context;
  return context;
}

// Unreserved characters stay; every other byte becomes %XX.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on unsigned bytes so that c >> 4 indexes kHex within 0..15. For example, "a/b" becomes
  // "a%2F" + "b", and a space becomes "%20".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Gemini gets contents and system_instruction parts. Claude and every chat-completions publisher
// share the messages body, with the system message first, the task's model and streaming off.
json request_body(RequestFamily family, const AgentTaskData& task, const std::string& prompt) {
  if (family == RequestFamily::gemini) {
    return {{"contents", json::array({{{"parts", json::array({{{"text", prompt}}})}}})},
            {"system_instruction", {{"parts", json::array({{{"text", kSystemMessage}}})}}}};
  }
  return {{"messages", json::array({{{"content", kSystemMessage}, {"role", "system"}},
                                    {{"content", prompt}, {"role", "user"}}})},
          {"model", task.model},
          {"stream", false}};
}

// Follows one step of an answer path; false when it is missing.
bool step_key(const json*& node, const char* key) {
  // The node pointer moves only on success, so a failed step leaves it at the last node reached.
  if (!node->is_object()) return false;
  auto it = node->find(key);
  if (it == node->end()) return false;
  node = &*it;
  return true;
}

bool step_first(const json*& node) {
  if (!node->is_array() || node->empty()) return false;
  node = &(*node)[0];
  return true;
}

// The outcome of the exchange with the provider.
struct CallOutcome {
  bool answered = false;
  std::string answer;
  std::string failure;  // the kind of failure, for the log
};

CallOutcome call_provider(const ProviderCallContext& context, const AgentTaskData& task, const std::string& prompt,
                          const EndpointSplit& split) {
  CallOutcome outcome;
  // The family decides both the request shape here and which answer path read_provider_answer
  // follows.
  const RequestFamily family = request_family(task.publisher);
  auto request = build_provider_request(task, prompt, split, context.timeouts);
  if (!request) {
    outcome.failure = "the prompt is not valid UTF-8";
    return outcome;
  }
  if (context.client == nullptr) {
    outcome.failure = "no outbound client";
    return outcome;
  }
  HttpResult result = context.client->send(*request);
  if (!result.ok()) {
    outcome.failure = result.error.message();
    return outcome;
  }
  // Replies are read whole, so a streamed reply is rejected by its content type before any
  // parsing.
  if (auto type = result.response.header("content-type"); type && type->starts_with("text/event-stream")) {
    outcome.failure = "the reply is an event stream";
    return outcome;
  }
  ProviderAnswer answer = read_provider_answer(family, result.response.body);
  outcome.answered = answer.answered;
  outcome.answer = std::move(answer.text);
  outcome.failure = std::move(answer.error);
  return outcome;
}

// A per-file task keys by the id of paper i, and an index out of range gives "". A collection task
// keys by its collection key whatever i is. Any other chat type gives "", and store_answer then
// changes no row and reports false.
std::string paper_key_of(const AgentTaskData& task, int i) {
  if (task.chat_type == kChatTypePerFile)
    return i >= 0 && static_cast<size_t>(i) < task.papers.size() ? task.papers[static_cast<size_t>(i)].id : "";
  if (task.chat_type == kChatTypeCollection) return task.collection_key;
  return "";  // matches no paper row
}

std::unique_ptr<SqliteDb> open_write_back(const ProviderCallContext& context) {
  SqliteDb::Options options;
  // Without creating it, a missing database file makes the constructor throw, and the call fails
  // instead of writing into a fresh empty database.
  options.create_if_missing = false;
  try {
    auto db = std::make_unique<SqliteDb>(context.database_path, options);
    std::cout << "Open database successfully" << std::endl;
    return db;
  } catch (const SqliteError& e) {
    std::cerr << "Can't open database: " << e.what() << std::endl;
    return nullptr;
  }
}

void set_task_status(const ProviderCallContext& context, const AgentTaskData& task, const std::string& status) {
  // The in-memory table is updated first and then the shared database, so readers of either see
  // the same status.
  context.table->set_status(task.task_id, status);
  update_agent_tasks_status(context.shared_db.get(), task.task_id, status);
}

// After the task's last call nothing of it is held any more: let go before
// its final status shows, so that whoever sees that status sees the bytes
// given back too.
void release_after_last_call(AgentTaskData& task) {
  // For example, 3 prompts with 2 processed and 1 failed reach 3, and the hold is dropped. A
  // collection call sets processed to the paper count, which reaches the single prompt at once.
  if (static_cast<size_t>(task.processed_count) + static_cast<size_t>(task.failed_count) >= task.prompts.size())
    task.hold.reset();
}

void record_failure(const ProviderCallContext& context, AgentTaskData& task, SqliteDb* db,
                    const std::string& paper_key) {
  // The count and release happen before the database work, so they hold even when db is null or a
  // statement throws. A database error is only logged, and the task is still marked failed.
  ++task.failed_count;
  release_after_last_call(task);
  if (db != nullptr) {
    try {
      auto lock = db->lock();
      SqliteStatement mark = db->prepare(agent_sql::kMarkPaperFailed);
      mark.bind(1, kStatusFailed);
      mark.bind(2, paper_key);
      mark.bind(3, task.task_id);
      mark.step();
      std::cout << "Update successful. Rows modified: " << db->changes() << std::endl;
    } catch (const SqliteError& e) {
      std::cerr << "11111Failed to prepare statement: " << e.what() << std::endl;
    }
  }
  set_task_status(context, task, kStatusFailed);
}

// Stores the answer and the new processed count together; false when the
// answer changed no row or a statement failed (nothing is then stored).
bool store_answer(SqliteDb& db, const AgentTaskData& task, const std::string& paper_key, const std::string& answer,
                  int32_t processed) {
  try {
    // The answer and the processed count go in one transaction. An early return before commit
    // means neither is committed by this call.
    SqliteTransaction tx(db);
    {
      SqliteStatement store = db.prepare(agent_sql::kStoreAnswer);
      store.bind(1, answer);
      store.bind(2, "Finished");
      store.bind(3, paper_key);
      store.bind(4, task.task_id);
      store.step();
    }
    // changes() reports the rows of the statement just stepped, so it is read before the count
    // statement runs.
    const int64_t stored = db.changes();
    if (stored == 0) {
      std::cerr << "Model call of task " << task.task_id << " has no paper row to store its answer in" << std::endl;
      return false;
    }
    std::cout << "Update successful. Rows modified: " << stored << std::endl;
    {
      SqliteStatement count = db.prepare(agent_sql::kSetProcessedCount);
      count.bind(1, processed);
      count.bind(2, task.task_id);
      count.step();
    }
    std::cout << "Update successful. Rows modified: " << db.changes() << std::endl;
    tx.commit();
    return true;
  } catch (const SqliteError& e) {
    std::cerr << "Execution failed: " << e.what() << std::endl;
    return false;
  }
}

void run_call(const ProviderCallContext& context, int i, AgentTaskData& task) {
  // An endpoint that cannot be split ends the call here, before any prompt is used or any failure
  // counted.
  auto split = split_endpoint(task.endpoint);
  if (!split) {
    std::cout << "API URL is invalid!" << std::endl;
    return;
  }
  const std::string paper_key = paper_key_of(task, i);
  CallOutcome outcome;
  // An index outside the prompts becomes a failure outcome, so it still goes through
  // record_failure below.
  if (i < 0 || static_cast<size_t>(i) >= task.prompts.size()) {
    outcome.failure = "no prompt " + std::to_string(i);
  } else {
    AgentPrompt& prompt = task.prompts[static_cast<size_t>(i)];
    outcome = call_provider(context, task, prompt.text(), *split);
    // Each prompt is sent once: its context goes as soon as its call has
    // been made, not with the task's last call.
    if (task.hold) task.hold->release(prompt.own_bytes());
    prompt = AgentPrompt();
  }

  auto db = open_write_back(context);
  if (outcome.answered && db) {
    const int32_t papers = static_cast<int32_t>(task.papers.size());
    // A collection answers every paper in its one call, so processed jumps to the paper count. A
    // per-file task adds one. For example, 4 papers with 3 already processed gives 4, which equals
    // papers, so the task becomes Completed. With 1 already processed it gives 2, and
    // finished_status(2, 4) is used instead.
    const int32_t processed = task.chat_type == kChatTypeCollection ? papers : task.processed_count + 1;
    if (store_answer(*db, task, paper_key, outcome.answer, processed)) {
      // The in-memory count moves only after the database has committed it.
      task.processed_count = processed;
      release_after_last_call(task);
      set_task_status(context, task, processed == papers ? kStatusCompleted : finished_status(processed, papers));
      return;
    }
    outcome.failure = "the answer could not be stored";
  }
  // A call that failed earlier keeps its own failure kind. Only an answered call whose database
  // could not be opened is named this way.
  if (!db && outcome.failure.empty()) outcome.failure = "the agent database cannot be opened";
  std::cout << "Model call " << i << " of task " << task.task_id << " (" << task.publisher
            << ") failed: " << outcome.failure << std::endl;
  record_failure(context, task, db.get(), paper_key);
}

}  // namespace

void set_provider_call_context(ProviderCallContext context) { service_context() = std::move(context); }

std::optional<OutboundRequest> build_provider_request(const AgentTaskData& task, const std::string& prompt,
                                                      const EndpointSplit& split, const ProviderTimeouts& timeouts) {
  const RequestFamily family = request_family(task.publisher);
  OutboundRequest request;
  request.method = "POST";
  try {
    // dump throws on text that is not valid UTF-8, and that becomes nullopt.
    request.body = request_body(family, task, prompt).dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  request.url = split.base + split.path;
  request.headers.push_back({"Content-Type", "application/json"});
  switch (family) {
    case RequestFamily::gemini:
      // The model is appended to the configured path. For example, path "/v1beta/models/" and
      // model "m-1" give "/v1beta/models/m-1:generateContent". Characters outside the unreserved
      // set are percent-encoded first.
      request.url += percent_encode(task.model) + ":generateContent";
      request.headers.push_back({"x-goog-api-key", task.api_key});
      break;
    case RequestFamily::claude:
      request.headers.push_back({"x-api-key", task.api_key});
      request.headers.push_back({"anthropic-version", "2023-06-01"});
      break;
    case RequestFamily::chat_completions:
      // The Authorization header is sent only when a key is configured, so servers that take no
      // key get none.
      if (!task.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + task.api_key});
      break;
  }
  HttpLimits& limits = request.limits;
  limits.connect_timeout = timeouts.connect;
  // A long answer may take minutes to write; only silence ends the call,
  // counted from the last byte that arrived.
  limits.total_timeout = std::chrono::milliseconds(0);
  limits.low_speed_bytes = 0;
  limits.read_timeout = timeouts.read;
  limits.send_timeout = timeouts.write;
  // This is 32 MiB (32 << 20 bytes), and a larger reply fails in the client.
  limits.max_reply_bytes = kMaxProviderReplyBytes;
  // A key must never follow a redirect to another host.
  limits.max_redirects = 0;
  return request;
}

ProviderAnswer read_provider_answer(RequestFamily family, std::string_view body) {
  ProviderAnswer answer;
  // Parsing is done without exceptions: a body that is not JSON comes back as a discarded value.
  json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded()) {
    answer.error = "the reply is not JSON";
    return answer;
  }
  const json* node = &reply;
  bool found = false;
  switch (family) {
    case RequestFamily::chat_completions:
      // The local Ollama server answers with "message" at the top.
      if (reply.is_object() && reply.contains("choices"))
        found = step_key(node, "choices") && step_first(node) && step_key(node, "message") &&
                step_key(node, "content");
      else
        found = step_key(node, "message") && step_key(node, "content");
      break;
    case RequestFamily::claude:
      found = step_key(node, "content") && step_first(node) && step_key(node, "text");
      break;
    case RequestFamily::gemini:
      found = step_key(node, "candidates") && step_first(node) && step_key(node, "content") &&
              step_key(node, "parts") && step_first(node) && step_key(node, "text");
      break;
  }
  // A path that ends on a number or object is a failure. A path that stops early is not: it gives
  // an answered call with empty text.
  if (found && !node->is_string()) {
    answer.error = "the answer is not text";
    return answer;
  }
  answer.answered = true;
  if (found) answer.text = node->get<std::string>();
  return answer;
}

void post_write_db_task(const ProviderCallContext& context, int i, std::shared_ptr<AgentTaskData> task) {
  // A null task has nothing to record, so nothing happens.
  if (!task) return;
  try {
    run_call(context, i, *task);
  } catch (const std::exception& e) {
    std::cerr << "Model call " << i << " of task " << task->task_id << " failed: " << e.what() << std::endl;
    // Recording can itself throw, for example when opening the database. That second error is
    // swallowed so nothing escapes the worker.
    try {
      auto db = open_write_back(context);
      record_failure(context, *task, db.get(), paper_key_of(*task, i));
    } catch (...) {
    }
  } catch (...) {
    // A thrown value that is not a std::exception is only logged, and no failure is recorded for
    // it.
    std::cerr << "Model call " << i << " of task " << task->task_id << " failed" << std::endl;
  }
}

void post_write_db_task(int i, std::shared_ptr<AgentTaskData> task) {
  post_write_db_task(service_context(), i, std::move(task));
}

}  // namespace velq::ai

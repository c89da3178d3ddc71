#pragma once
// The "/agent" request: every check a request must pass before anything of
// it is written. A refused request leaves no trace (no task row, no highest
// task id, no database row, nothing queued), so all checks run first, in
// this order, and the first failure answers:
//   1. the body parses as JSON (407), is an object and holds "taskid",
//      "publisher", "model", "apikey", "prompt" and "docs", in that order
//      (400, 400, 401, 402, 403, 404);
//   2. "taskid" is a JSON integer (booleans and floats are not) and the four
//      texts are strings (407);
//   3. "taskid", read as 64 bits, lies in 1..1024 (406);
//   4. the optional "chattype", "collectionkey", "collectionname" and
//      "locale" are strings when given (407; null counts as not given);
//   5. "docs" is an array (405) of at most kMaxTaskPapers elements (408);
//   6. every doc is an object with string "id", "path" and "name" (407);
//   7. "apikey" and "model" hold no control character (407): both end up in
//      request headers or paths of the provider call.
// 407 texts are the JSON library's messages without the excerpt of the body
// that parse errors quote; no text ever carries a value of the request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velq::ai {

// The papers one task id may hold, over all its requests: a reused id adds
// its papers to those it holds, and every paper stays in the task table, in
// the database and in each "/getAllAgentTasks" reply. "/agent" refuses a
// request that would take a task beyond it, with kTooManyPapersCode.
inline constexpr size_t kMaxTaskPapers = 10000;
inline constexpr int kTooManyPapersCode = 408;
// The refusal's message: held is what the task holds already (0 for the
// papers of one request alone), adding what the request brings.
std::string too_many_papers_message(size_t held, size_t adding);

// The bytes one task id may hold by default, over all its requests: a paper
// count alone lets a few requests with huge names or paths grow a task
// without end, in the task table, in the queue and in the database. The
// refusal shares kTooManyPapersCode: the client reads both as "this task id
// is full".
inline constexpr uint64_t kDefaultMaxTaskBytes = 64ull << 20;
std::string too_many_bytes_message(uint64_t limit, uint64_t held, uint64_t adding);

// The bytes all task ids may hold together by default: each id's row and
// everything its unfinished requests hold (their own copies of the texts a
// later request replaced, their model prompts). Without it 1024 ids each
// within their own bound hold many gigabytes. The refusal shares
// kTooManyPapersCode too: the client retries later either way.
inline constexpr uint64_t kDefaultMaxAllTasksBytes = 256ull << 20;
std::string too_many_all_tasks_bytes_message(uint64_t limit, uint64_t held, uint64_t adding);

struct AgentRequestDoc {
  std::string id;    // the paper's item key
  std::string path;  // its PDF file; may be empty
  std::string name;
};

struct AgentRequest {
  int32_t task_id = 0;
  std::string publisher;
  std::string model;
  std::string api_key;
  std::string prompt;
  std::string chat_type = "PerFile";
  std::string collection_key;
  std::string collection_name;
  std::string locale = "en-US";
  std::vector<AgentRequestDoc> docs;  // in request order
};

struct AgentRequestCheck {
  int code = 200;       // 200 when request is set
  std::string message;  // the reply's "Message" for a refusal
  std::optional<AgentRequest> request;
};

AgentRequestCheck check_agent_request(std::string_view body);

}  // namespace velq::ai

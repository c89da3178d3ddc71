/*
 * Checks an agent request body and turns it into an AgentRequest, or into a refusal code and
 * message. read_request raises a local Refusal for its own checks and lets the JSON library's
 * errors pass. check_agent_request catches both kinds in one place and turns them into the code
 * and message. The remaining functions build refusal texts for paper and byte bounds.
 */
#include "ai/agent_request.h"

#include <array>
#include <string>
#include <nlohmann/json.hpp>

#include "ai/agent_json.h"
#include "ai/agent_task.h"
#include "common/json_util.h"

namespace velq::ai {
namespace {

using nlohmann::json;

// A refusal on its way out of the checks.
struct Refusal {
  int code;
  std::string message;
};

bool has_control_character(std::string_view text) {
  // Any byte below 0x20 counts, tab and line feed included, and so does 0x7f.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string optional_string(json& body, const char* key, std::string fallback) {
  auto it = body.find(key);
  // A missing key and a null value both give the fallback; any other non-string value throws a
  // type_error.
  if (it == body.end() || it->is_null()) return fallback;
  return json_take_string(*it);
}

AgentRequest read_request(json& body) {
  struct Required {
    const char* key;
    int code;
    const char* message;
  };
  static constexpr std::array<Required, 6> kRequired{{{"taskid", 400, "taskid field is required!"},
                                                      {"publisher", 400, "publisher field is required!"},
                                                      {"model", 401, "model field is required!"},
                                                      {"apikey", 402, "api key field is required!"},
                                                      {"prompt", 403, "prompt field is required!"},
                                                      {"docs", 404, "docs field is required!"}}};
  // The first missing key in this order decides the code; a body that is not an object gets the
  // first entry's code, 400.
  for (const Required& r : kRequired)
    if (!body.is_object() || !body.contains(r.key)) throw Refusal{r.code, r.message};

  AgentRequest request;
  // The id and the strings are read before the range check, so a wrong-typed field answers 407
  // before an out-of-range id answers 406.
  const int64_t taskId = json_integer(body["taskid"]);
  request.publisher = json_take_string(body["publisher"]);
  request.model = json_take_string(body["model"]);
  request.api_key = json_take_string(body["apikey"]);
  request.prompt = json_take_string(body["prompt"]);
  if (!has_task_row(taskId)) throw Refusal{406, "taskid must be between 1 and 1024!"};
  request.task_id = static_cast<int32_t>(taskId);

  // The fallbacks are the defaults AgentRequest already holds.
  request.chat_type = optional_string(body, "chattype", request.chat_type);
  request.collection_key = optional_string(body, "collectionkey", "");
  request.collection_name = optional_string(body, "collectionname", "");
  request.locale = optional_string(body, "locale", request.locale);

  json& docs = body["docs"];
  if (!docs.is_array()) throw Refusal{405, "Doc data format error!"};
  // The count is checked before reserve, so an oversized array is never reserved for; held 0
  // leaves the held clause out of the message.
  if (docs.size() > kMaxTaskPapers) throw Refusal{kTooManyPapersCode, too_many_papers_message(0, docs.size())};
  request.docs.reserve(docs.size());
  for (json& doc : docs) {
    // at() raises the library's own errors: not an object, or a key missing.
    request.docs.push_back(
        {json_take_string(doc.at("id")), json_take_string(doc.at("path")), json_take_string(doc.at("name"))});
  }

  // These checks run after docs, so a docs error is reported first.
  if (has_control_character(request.api_key)) throw Refusal{407, "apikey must not hold control characters"};
  if (has_control_character(request.model)) throw Refusal{407, "model must not hold control characters"};
  return request;
}

}  // namespace

std::string too_many_papers_message(size_t held, size_t adding) {
  std::string message = "a task holds at most " + std::to_string(kMaxTaskPapers) + " papers: ";
  // Example: held 3 and adding 5 add "this task id holds 3 and this request brings 5!" after the
  // limit clause.
  if (held > 0) message += "this task id holds " + std::to_string(held) + " and ";
  return message + "this request brings " + std::to_string(adding) + "!";
}

std::string too_many_bytes_message(uint64_t limit, uint64_t held, uint64_t adding) {
  std::string message =
      "a task holds at most " + std::to_string(limit) + " bytes (QUILLMERE_MAX_TASK_BYTES raises it): ";
  if (held > 0) message += "this task id holds " + std::to_string(held) + " and ";
  return message + "this request brings " + std::to_string(adding) + "!";
}

std::string too_many_all_tasks_bytes_message(uint64_t limit, uint64_t held, uint64_t adding) {
  // Stored tasks are never removed, so ordinary use meets this bound in the
  // end: the refusal says what lifts it.
  return "the agent tasks hold at most " + std::to_string(limit) +
         " bytes together (QUILLMERE_MAX_ALL_TASKS_BYTES raises it; stored tasks count until agent.sqlite is "
         "removed): they hold " +
         std::to_string(held) + " and this request brings " + std::to_string(adding) + "!";
}

AgentRequestCheck check_agent_request(std::string_view body) {
  AgentRequestCheck check;
  try {
    json parsed = parse_request_body(body);
    check.request = read_request(parsed);
  } catch (const Refusal& refusal) {
    check.code = refusal.code;
    check.message = refusal.message;
  } catch (const json::exception& e) {
    // Every JSON library error, from parsing or from reading a value, answers 407.
    check.code = 407;
    check.message = without_last_read(e.what());
  }
  return check;
}

}  // namespace velq::ai

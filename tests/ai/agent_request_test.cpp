// The "/agent" request checks, in the order they answer.

#include "ai/agent_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/agent_json.h"

namespace {

using nlohmann::json;
using velq::ai::check_agent_request;

json valid_body() {
  return {{"taskid", 7},
          {"publisher", "OpenAI"},
          {"model", "gpt-4o"},
          {"apikey", "sk-secret"},
          {"prompt", "What is new?"},
          {"docs", json::array({{{"id", "K1"}, {"path", "/p/a.pdf"}, {"name", "A"}},
                                {{"id", "K2"}, {"path", ""}, {"name", "B"}}})}};
}

json without(json body, const char* key) {
  body.erase(key);
  return body;
}

json with(json body, const char* key, json value) {
  body[key] = std::move(value);
  return body;
}

struct RefusalCase {
  const char* what;
  std::string body;
  int code;
  std::string message_part;  // the message holds it ("" = message empty not checked)
};

// The cases follow the order in which the checks answer: presence of the six required keys (400 to
// 404, one code per key), then the parse and the types of the five scalar keys (407), the taskid
// range (406), the optional key types (407), the docs shape (405), the paper count (408) and the
// elements (407). Cases that break two things at once pin that order.
TEST(AgentRequest, RefusalsAnswerTheFirstFailedCheck) {
  const json v = valid_body();
  const json doc = {{"id", "K"}, {"path", "/x.pdf"}, {"name", "N"}};
  // 2^32+7 would read as 7, inside the range, if narrowed to 32 bits, so its 406 shows the full
  // value is compared. The largest unsigned 64-bit value also answers 406, and since every other
  // key there is an empty string, empty strings pass the earlier checks. The too-many case is
  // 10001 plain strings: it answers 408, not 407, because the count comes before the elements.
  const std::vector<RefusalCase> cases = {
      {"empty object", "{}", 400, "taskid field is required!"},
      {"not an object", "[1,2]", 400, "taskid field is required!"},
      {"no publisher", without(v, "publisher").dump(), 400, "publisher field is required!"},
      {"no model", without(v, "model").dump(), 401, "model field is required!"},
      {"no apikey", without(v, "apikey").dump(), 402, "api key field is required!"},
      {"no prompt", without(v, "prompt").dump(), 403, "prompt field is required!"},
      {"no docs", without(v, "docs").dump(), 404, "docs field is required!"},
      // Presence comes before every type: a wrong taskid and a missing prompt
      // answer for the prompt.
      {"presence first", without(with(v, "taskid", "7"), "prompt").dump(), 403, "prompt field is required!"},
      {"not JSON", "{\"taskid\": 7, oops", 407, "parse error"},
      {"taskid a string", with(v, "taskid", "7").dump(), 407, "type must be number"},
      {"taskid true", with(v, "taskid", true).dump(), 407, "type must be number, but is boolean"},
      {"taskid 1.5", with(v, "taskid", 1.5).dump(), 407, "type must be integer"},
      {"publisher a number", with(v, "publisher", 3).dump(), 407, "type must be string"},
      {"prompt null", with(v, "prompt", nullptr).dump(), 407, "type must be string, but is null"},
      // Types of the five before the range.
      {"range after types", with(with(v, "taskid", 0), "model", false).dump(), 407, "type must be string"},
      {"taskid 0", with(v, "taskid", 0).dump(), 406, "taskid must be between 1 and 1024!"},
      {"taskid 1025", with(v, "taskid", 1025).dump(), 406, "taskid must be between 1 and 1024!"},
      {"taskid -1", with(v, "taskid", -1).dump(), 406, "taskid must be between 1 and 1024!"},
      {"taskid 2^32+7", with(v, "taskid", (int64_t{1} << 32) + 7).dump(), 406, "between 1 and 1024"},
      {"taskid past int64", R"({"taskid":18446744073709551615,"publisher":"","model":"","apikey":"","prompt":"","docs":[]})",
       406, "between 1 and 1024"},
      // The range before the optional keys and docs.
      {"range before docs", with(with(v, "taskid", 2000), "docs", json::object()).dump(), 406, "between 1 and 1024"},
      {"chattype a number", with(v, "chattype", 1).dump(), 407, "type must be string"},
      {"locale an array", with(v, "locale", json::array()).dump(), 407, "type must be string"},
      {"collectionkey an object", with(v, "collectionkey", json::object()).dump(), 407, "type must be string"},
      // Optional types before the docs shape.
      {"optional before docs", with(with(v, "locale", 5), "docs", "x").dump(), 407, "type must be string"},
      {"docs an object", with(v, "docs", json::object()).dump(), 405, "Doc data format error!"},
      {"docs a string", with(v, "docs", "K1").dump(), 405, "Doc data format error!"},
      {"doc not an object", with(v, "docs", json::array({doc, "K"})).dump(), 407, "cannot use at() with string"},
      {"doc without name", with(v, "docs", json::array({without(doc, "name")})).dump(), 407, "key 'name' not found"},
      {"doc path a number", with(v, "docs", json::array({with(doc, "path", 1)})).dump(), 407, "type must be string"},
      // The count before the elements: a request of too many papers is
      // refused before any of them is read.
      {"too many docs", with(v, "docs", json(velq::ai::kMaxTaskPapers + 1, "not a doc")).dump(), 408,
       "a task holds at most 10000 papers: this request brings 10001!"},
      {"model with CR LF", with(v, "model", "gpt\r\nX-Injected: 1").dump(), 407, "model must not hold control"},
      {"apikey with NUL", with(v, "apikey", std::string("sk\0x", 4)).dump(), 407, "apikey must not hold control"},
      {"apikey with DEL", with(v, "apikey", "sk\x7f").dump(), 407, "apikey must not hold control"},
  };
  // Every case must carry its code, its message part and no request. The message part is matched
  // with find, so only a substring of the message is pinned.
  for (const auto& c : cases) {
    auto check = check_agent_request(c.body);
    EXPECT_EQ(check.code, c.code) << c.what;
    EXPECT_NE(check.message.find(c.message_part), std::string::npos) << c.what << ": " << check.message;
    EXPECT_FALSE(check.request) << c.what;
  }
}

// Each body fails to parse, one of them before any key is read. The refusal must hold neither the
// key text from the body nor the "last read" excerpt that the library's parse errors carry.
TEST(AgentRequest, RefusalTextsNeverQuoteTheBody) {
  for (const std::string& body : {std::string(R"({"apikey":"sk-SECRETKEY" oops)"), std::string("sk-SECRETKEY"),
                                   std::string(R"({"taskid":"sk-SECRETKEY")")}) {
    auto check = check_agent_request(body);
    EXPECT_EQ(check.code, 407) << body;
    EXPECT_EQ(check.message.find("SECRETKEY"), std::string::npos) << check.message;
    EXPECT_EQ(check.message.find("last read"), std::string::npos) << check.message;
  }
}

// Only the six required keys are set, so chattype, locale and collectionkey take their defaults:
// PerFile, en-US and empty.
TEST(AgentRequest, AcceptedRequestCarriesEveryValueAndTheDefaults) {
  auto check = check_agent_request(valid_body().dump());
  ASSERT_EQ(check.code, 200) << check.message;
  ASSERT_TRUE(check.request);
  const auto& r = *check.request;
  EXPECT_EQ(r.task_id, 7);
  EXPECT_EQ(r.publisher, "OpenAI");
  EXPECT_EQ(r.model, "gpt-4o");
  EXPECT_EQ(r.api_key, "sk-secret");
  EXPECT_EQ(r.prompt, "What is new?");
  EXPECT_EQ(r.chat_type, "PerFile");
  EXPECT_EQ(r.locale, "en-US");
  EXPECT_EQ(r.collection_key, "");
  ASSERT_EQ(r.docs.size(), 2u);
  EXPECT_EQ(r.docs[0].id, "K1");
  EXPECT_EQ(r.docs[0].path, "/p/a.pdf");
  EXPECT_EQ(r.docs[1].name, "B");

  // update overwrites these keys in place. Taskid 1024 is the top of the range, and an empty docs
  // array and an empty apikey are accepted. The prompt may hold tab and line feed, even though
  // model and apikey refuse control characters.
  json collection = valid_body();
  collection.update({{"taskid", 1024}, {"chattype", "Collection"}, {"collectionkey", "C9"},
                     {"collectionname", "Reading list"}, {"locale", "de-DE"}, {"docs", json::array()},
                     {"apikey", ""}, {"prompt", "tab\tand\nnewline are fine in a prompt"}});
  auto second = check_agent_request(collection.dump());
  ASSERT_EQ(second.code, 200) << second.message;
  EXPECT_EQ(second.request->task_id, 1024);
  EXPECT_EQ(second.request->chat_type, "Collection");
  EXPECT_EQ(second.request->collection_key, "C9");
  EXPECT_EQ(second.request->collection_name, "Reading list");
  EXPECT_EQ(second.request->locale, "de-DE");
  EXPECT_TRUE(second.request->docs.empty());
}

// A hundred thousand opening brackets throw parse_error, the same type a malformed body gets. A
// small nested body still parses.
TEST(AgentJson, DeeplyNestedBodyIsAParseError) {
  EXPECT_THROW(velq::ai::parse_request_body(std::string(100000, '[')), nlohmann::json::parse_error);
  EXPECT_NO_THROW(velq::ai::parse_request_body(R"({"docs":[{"id":"x"}]})"));
}

}  // namespace

// The JSON-RPC envelope: notifications, parse errors, invalid requests and
// their ids, unknown methods, params that are not objects, the mapping of
// every failure to an error object, and replies holding invalid UTF-8.

#include "rpc/rpc_endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "library/start_up_load.h"
#include "rpc/domain_error.h"
#include "rpc/method_table.h"

namespace {

using nlohmann::json;
using quillmere_rpc::handle_rpc_body;
using quillmere_rpc::RpcHttpReply;

// Checks that the reply is a 200 with a JSON body, then parses that body. The checks are
// non-fatal, so parsing still runs. json::parse throws if the body is not JSON.
json parsed(const RpcHttpReply& reply) {
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.json);
  return json::parse(reply.body);
}

// Checks the whole error envelope: the echoed id, "2.0", the numeric code, the name in
// error.data.code and the message. It also checks that no "result" key sits beside the error.
void expectError(const RpcHttpReply& reply, const json& id, int code, const std::string& dataCode,
                 const std::string& message) {
  json body = parsed(reply);
  EXPECT_EQ(body["id"], id) << reply.body;
  EXPECT_EQ(body["jsonrpc"], "2.0") << reply.body;
  EXPECT_EQ(body["error"]["code"], code) << reply.body;
  EXPECT_EQ(body["error"]["data"]["code"], dataCode) << reply.body;
  EXPECT_EQ(body["error"]["message"], message) << reply.body;
  EXPECT_FALSE(body.contains("result"));
}

// A request with a method and either no id or a null id is a notification. It is answered 204 with
// an empty, non-JSON body, and the handler is never called. The counting handler proves that, even
// for an unknown method or array params.
TEST(RpcEnvelope, NotificationsAreAnswered204WithoutRunning) {
  int runs = 0;
  auto counting = [&](const std::string&, const json&) {
    ++runs;
    return json("ran");
  };
  // The three bodies are: no id at all; a null id with an unknown method; and a null id with
  // params that would otherwise be rejected.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"health"})",
                           R"({"jsonrpc":"2.0","method":"noSuchMethod","id":null})",
                           R"({"jsonrpc":"2.0","method":"health","id":null,"params":[1,2]})"}) {
    RpcHttpReply reply = handle_rpc_body(body, counting);
    EXPECT_EQ(reply.status, 204) << body;
    EXPECT_EQ(reply.body, "") << body;
    EXPECT_FALSE(reply.json) << body;
  }
  EXPECT_EQ(runs, 0);
  // The real table too: an unknown method in a notification is not reported.
  EXPECT_EQ(handle_rpc_body(R"({"jsonrpc":"2.0","method":"nope"})").status, 204);
}

// Each body fails before any request is read, so no id can be recovered and the reply's id is
// null. The cases are an empty body, an unclosed object, a missing closing brace, a cut-off
// literal, and a string holding the byte 0xFF, which is not valid UTF-8.
TEST(RpcEnvelope, BodiesThatAreNotJsonAreParseErrorsWithNullId) {
  for (const char* body : {"", "{", R"({"jsonrpc":"2.0","method":"health","id":7)", "nul", "{\"a\":\"\xFF\"}"}) {
    json reply = parsed(handle_rpc_body(body));
    EXPECT_TRUE(reply["id"].is_null()) << body;
    EXPECT_EQ(reply["error"]["code"], -32700) << body;
    EXPECT_EQ(reply["error"]["data"]["code"], "invalid_params") << body;
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("parse error: ")) << body;
  }
}

TEST(RpcEnvelope, DeeplyNestedBodiesAreRefusedBeforeTheyAreParsed) {
  const size_t deep = 200000;
  // The id is 200000 opening brackets followed by as many closing ones. It is well-formed JSON,
  // but it is far past the 512 levels named in the message.
  std::string body = R"({"jsonrpc":"2.0","method":"health","id":)" + std::string(deep, '[') + std::string(deep, ']') + "}";
  expectError(handle_rpc_body(body), nullptr, -32700, "invalid_params", "parse error: nested deeper than 512 levels");
  // Brackets inside strings are text, not nesting.
  std::string inString = R"({"jsonrpc":"2.0","method":"health","id":")" + std::string(deep, '[') + "\"}";
  // The same number of brackets placed inside a string is not counted as nesting, so the health
  // call succeeds.
  EXPECT_EQ(parsed(handle_rpc_body(inString))["result"]["status"], "ok");
}

// The expected messages give only the kind of error and its position. None of the body's own text,
// such as the value after "key", appears in them.
TEST(RpcEnvelope, ParseErrorsNameTheErrorWithoutQuotingTheBody) {
  int runs = 0;
  auto counting = [&](const std::string&, const json&) {
    ++runs;
    return json("ran");
  };
  // The array alone holds 2000001 numbers (2000000 "0," items plus the last "0"). That is past the
  // 2000000 values named in the message.
  std::string many = R"({"jsonrpc":"2.0","method":"health","id":1,"x":[)";
  for (int i = 0; i < 2000000; ++i) many += "0,";
  many += "0]}";
  struct Case {
    const char* label;
    std::string body;
    const char* message;
  } cases[] = {
      {"a string cut off", R"({"jsonrpc":"2.0","id":1,"key":"sk-SECRET)",
       "parse error: [json.exception.parse_error.101] parse error at line 1, column 41: syntax error while parsing "
       "value - invalid string: missing closing quote"},
      {"a bad literal", R"({"jsonrpc":"2.0","id":1,"key":sk-SECRET})",
       "parse error: [json.exception.parse_error.101] parse error at line 1, column 31: syntax error while parsing "
       "value - invalid literal"},
      {"a number past a double", R"({"jsonrpc":"2.0","method":"health","id":1,"k":1e400})",
       "parse error: [json.exception.out_of_range.406] number overflow"},
      {"too many values", many, "parse error: more than 2000000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectError(handle_rpc_body(c.body, counting), nullptr, -32700, "invalid_params", c.message);
  }
  // None of the four bodies reached the handler.
  EXPECT_EQ(runs, 0);
}

// A body that parses but is not a valid single request is answered -32600. Its id is echoed when
// the body is an object with an id, and is null otherwise. A body with no method is invalid even
// with a null or missing id, so it is not treated as a notification.
TEST(RpcEnvelope, InvalidRequestsEchoTheirIdWhenTheyHaveOne) {
  struct Case {
    const char* body;
    json id;
  } cases[] = {
      {R"([{"jsonrpc":"2.0","method":"health","id":1}])", nullptr},  // batches are not supported
      {"[]", nullptr},
      {"5", nullptr},
      {R"({"jsonrpc":2.0,"method":"health","id":3})", 3},
      {R"({"jsonrpc":"2.0","method":5,"id":"x"})", "x"},
      {R"({"jsonrpc":"1.0","method":"health","id":[1]})", json::array({1})},
      {R"({"method":"health","id":4})", 4},
      {R"({"jsonrpc":"2.0","id":null})", nullptr},
      {R"({"jsonrpc":"2.0"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectError(handle_rpc_body(c.body), c.id, -32600, "invalid_params", "invalid JSON-RPC 2.0 request");
  }
}

// The full body is compared: compact, with sorted keys, and the method name quoted in the message.
TEST(RpcEnvelope, UnknownMethodReplyIsExact) {
  RpcHttpReply reply = handle_rpc_body(R"({"jsonrpc":"2.0","method":"noSuch","id":7})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"unknown method \"noSuch\""},)"
            R"("id":7,"jsonrpc":"2.0"})");
  // Method names match exactly, so a different case, an empty name or a trailing space are all
  // unknown. The body is built with dump(), so each name is written as a valid JSON string.
  for (const char* name : {"Health", "HEALTH", "", "health "}) {
    json body = {{"jsonrpc", "2.0"}, {"method", name}, {"id", 1}};
    expectError(handle_rpc_body(body.dump()), 1, -32601, "method_not_found",
                std::string("unknown method \"") + name + "\"");
  }
}

// An explicit "params" that is not an object fails with -32602 and keeps the request's id. That
// includes an explicit null.
TEST(RpcEnvelope, ParamsMustBeAnObject) {
  for (const char* params : {"[1,2]", "null", "3", "\"text\"", "true"}) {
    std::string body = std::string(R"({"jsonrpc":"2.0","method":"health","id":"p","params":)") + params + "}";
    SCOPED_TRACE(body);
    expectError(handle_rpc_body(body), "p", -32602, "invalid_params", "params must be an object");
  }
  json seen;
  auto record = [&](const std::string&, const json& params) {
    seen = params;
    return json(nullptr);
  };
  // When "params" is absent, the handler gets an empty object, not null. An object is passed
  // through unchanged.
  parsed(handle_rpc_body(R"({"jsonrpc":"2.0","method":"m","id":1})", record));
  EXPECT_EQ(seen, json::object());
  parsed(handle_rpc_body(R"({"jsonrpc":"2.0","method":"m","id":1,"params":{"a":1}})", record));
  EXPECT_EQ(seen, json({{"a", 1}}));
}

TEST(RpcEnvelope, EveryIdTypeIsEchoedUnchanged) {
  // A string, an integer, a fraction, a boolean, an object and an array are each returned as the
  // reply's id, equal to the one sent.
  for (const json& id : {json("abc"), json(42), json(-1.5), json(true), json({{"k", {1, 2}}}), json::array({"a", 1})}) {
    json request = {{"jsonrpc", "2.0"}, {"method", "health"}, {"id", id}};
    json reply = parsed(handle_rpc_body(request.dump()));
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["result"]["status"], "ok");
    EXPECT_EQ(reply["result"]["version"], "4.2.0");
  }
}

TEST(RpcEnvelope, SuccessReplyIsCompactWithSortedKeys) {
  // The handler builds "z" before "a", but the reply lists the keys sorted at both levels, with no
  // spaces.
  auto answer = [](const std::string& method, const json&) { return json({{"z", 1}, {"a", method}}); };
  RpcHttpReply reply = handle_rpc_body(R"({"id":9,"method":"echo","jsonrpc":"2.0"})", answer);
  EXPECT_EQ(reply.body, R"({"id":9,"jsonrpc":"2.0","result":{"a":"echo","z":1}})");
}

// Only "invalid_params" and "method_not_found" have codes of their own. Every other DomainError
// becomes -32603 and keeps its name in data.code. IndexStillLoading becomes "index_loading".
// Library and standard exceptions become "core_error" with their what() text, and a thrown
// non-exception becomes "unknown exception".
TEST(RpcEnvelope, FailuresMapToTheirCodes) {
  const char* body = R"({"jsonrpc":"2.0","method":"m","id":11})";
  struct Case {
    const char* name;
    std::function<json()> fail;
    int code;
    const char* dataCode;
    const char* message;
  } cases[] = {
      {"invalid params", [] () -> json { throw quillmere_rpc::DomainError("invalid_params", "bad"); }, -32602,
       "invalid_params", "bad"},
      {"item not found", [] () -> json { throw quillmere_rpc::DomainError("item_not_found", "no item"); }, -32603,
       "item_not_found", "no item"},
      {"source unknown", [] () -> json { throw quillmere_rpc::DomainError("source_unknown", "src"); }, -32603,
       "source_unknown", "src"},
      {"no attachment", [] () -> json { throw quillmere_rpc::DomainError("no_attachment", "none"); }, -32603,
       "no_attachment", "none"},
      {"method not found", [] () -> json { throw quillmere_rpc::DomainError("method_not_found", "mnf"); },
       -32601, "method_not_found", "mnf"},
      // Not an internal error: the client is to ask again.
      {"index still loading", [] () -> json { throw velq::IndexStillLoading("loading"); }, -32603, "index_loading",
       "loading"},
      {"type error", [] () -> json { return json("s").get<int>(); }, -32603, "core_error",
       "[json.exception.type_error.302] type must be number, but is string"},
      {"out of range", [] () -> json { return json::object().at("missing"); }, -32603, "core_error",
       "[json.exception.out_of_range.403] key 'missing' not found"},
      {"standard exception", [] () -> json { throw std::runtime_error("boom"); }, -32603, "core_error", "boom"},
      {"non-standard exception", [] () -> json { throw 42; }, -32603, "core_error", "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stderr is captured for each case so the log line can be tied to that case's failure.
    testing::internal::CaptureStderr();
    RpcHttpReply reply = handle_rpc_body(body, [&](const std::string&, const json&) { return c.fail(); });
    std::string log = testing::internal::GetCapturedStderr();
    expectError(reply, 11, c.code, c.dataCode, c.message);
    // Only "core_error" failures write the internal-error log line. Every other case must leave
    // the log without it.
    const bool internal = std::string(c.dataCode) == "core_error";
    EXPECT_EQ(log.find("[rpc] internal error: ") != std::string::npos, internal) << log;
  }
  // A parse error escaping a method drops the id, like one of the body.
  RpcHttpReply escaped = handle_rpc_body(body, [](const std::string&, const json&) { return json::parse("{"); });
  // The escaped parse error is answered -32700 with a null id, even though the request itself had
  // id 11.
  json reply = parsed(escaped);
  EXPECT_TRUE(reply["id"].is_null());
  EXPECT_EQ(reply["error"]["code"], -32700);
}

// The handler returns bytes that are not valid UTF-8: the cut-off sequence E2 82 and a lone FF.
// The first serialization fails and is logged, then it is retried. Each bad run becomes one U+FFFD
// (EF BF BD), so the text comes back as "ab", U+FFFD, "c", U+FFFD. The literal is split so that
// "c" is not read as part of the hex escape.
TEST(RpcEnvelope, RepliesWithInvalidUtf8AreSentWithReplacements) {
  testing::internal::CaptureStderr();
  RpcHttpReply reply = handle_rpc_body(R"({"jsonrpc":"2.0","method":"content","id":1})", [](const std::string&, const json&) {
    return json({{"text", std::string("ab\xE2\x82") + "c\xFF"}});
  });
  std::string log = testing::internal::GetCapturedStderr();
  json body = parsed(reply);
  EXPECT_EQ(body["result"]["text"], "ab\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_TRUE(log.starts_with("[rpc] response serialization failed (")) << log;
  EXPECT_NE(log.find("), retrying with replacements"), std::string::npos) << log;
  // The same for an error message that carries the broken bytes.
  testing::internal::CaptureStderr();
  // A what() text holding the lone byte C0 is repaired the same way in the error message.
  RpcHttpReply error = handle_rpc_body(R"({"jsonrpc":"2.0","method":"m","id":2})", [](const std::string&, const json&) -> json {
    throw std::runtime_error("bad \xC0 byte");
  });
  // The retry's log is captured only to keep it out of the test output. It is not checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(parsed(error)["error"]["message"], "bad \xEF\xBF\xBD byte");
}

// The mapping is exact. An empty name, or "Invalid_params" with a different case, falls through to
// -32603. DomainError keeps the code and the message apart.
TEST(RpcCodes, CodeNamesMapToJsonRpcCodes) {
  EXPECT_EQ(quillmere_rpc::rpc_code_for("invalid_params"), -32602);
  EXPECT_EQ(quillmere_rpc::rpc_code_for("method_not_found"), -32601);
  for (const char* other : {"item_not_found", "source_unknown", "no_attachment", "core_error", "", "Invalid_params"})
    EXPECT_EQ(quillmere_rpc::rpc_code_for(other), -32603) << other;
  quillmere_rpc::DomainError error("source_unknown", "message text");
  EXPECT_EQ(error.code, "source_unknown");
  EXPECT_STREQ(error.what(), "message text");
}

TEST(RpcMethodTable, HealthIsDispatchedAndUnknownNamesThrow) {
  // Both calls return the same object, so handlers() gives one shared table rather than building a
  // new one each time.
  EXPECT_EQ(&quillmere_rpc::handlers(), &quillmere_rpc::handlers());
  EXPECT_EQ(quillmere_rpc::handlers().count("health"), 1u);
  json health = quillmere_rpc::dispatch("health", json::object());
  EXPECT_EQ(health["status"], "ok");
  EXPECT_TRUE(health["uptimeSec"].is_number_integer());
  EXPECT_GE(health["uptimeSec"].get<int64_t>(), 0);
  // health answers with exactly three keys, and "uptimeSec" is a non-negative integer.
  EXPECT_EQ(health.size(), 3u);
  try {
    // A quote inside the name is not escaped in the message, which quotes the name as given.
    quillmere_rpc::dispatch("x\"y", json::object());
    FAIL() << "no exception";
  } catch (const quillmere_rpc::DomainError& e) {
    EXPECT_EQ(e.code, "method_not_found");
    EXPECT_STREQ(e.what(), "unknown method \"x\"y\"");
  }
}

}  // namespace

#include "host/init_route.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_params.h"
#include "common/json_util.h"
#include "host/json_reply.h"
#include "host/service_state.h"
#include "ingest/abstract_fill.h"
#include "ingest/docs_queue.h"
#include "ingest/item_metadata.h"
#include "ingest/library_folder.h"

namespace velq {
namespace {

using nlohmann::json;

// A folder member: nothing when absent or empty; otherwise it must be an
// absolute path, since a relative one would name a folder below wherever the
// service happened to start.
std::optional<std::string> folder_member(const json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  const json& value = body[key];
  if (!value.is_string()) throw ParamError(ParamError::Kind::kWrongType, key, "a string");
  std::string folder = value.get<std::string>();
  if (folder.empty()) return std::nullopt;
  if (folder.front() != '/' || folder.find('\0') != std::string::npos)
    throw std::invalid_argument(std::string("Invalid parameter: ") + key + " must be an absolute path");
  return folder;
}

json parse_body(const std::string& text) {
  // A body past the caps would cost gigabytes to parse.
  if (std::string refusal = json_body_refusal(text); !refusal.empty())
    throw std::invalid_argument("Invalid JSON body: " + refusal);
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The library's own text quotes the body; the reply names the place only.
    throw std::invalid_argument("Invalid JSON body: parse error at byte " + std::to_string(e.byte));
  } catch (const json::exception& e) {
    // A number too large for a double is refused while parsing, with the
    // number quoted in the text.
    throw std::invalid_argument("Invalid JSON body: " + without_last_read(e.what()));
  }
}

}  // namespace

void handle_init(const HttpRequest& req, HttpResponse& res) {
  try {
    const json body = parse_body(req.body);
    // Everything is checked before anything is stored.
    const std::optional<std::string> zotero = folder_member(body, "zotero_data_dir");
    const std::optional<std::string> obsidian = folder_member(body, "obsidian_data_dir");
    // Its storage folder names the library too, as for "buildIndex".
    const std::string dataDir = library_data_folder(zotero ? *zotero : load_setting(zotero_data_dir));
    std::vector<ShortAbstract> shortAbstracts;
    if (body.is_object() && body.contains("docs")) shortAbstracts = store_pushed_item_metadata(body["docs"], dataDir, first_page_read_earlier);
    if (zotero) store_setting(zotero_data_dir, dataDir);
    if (obsidian) store_setting(obsidian_data_dir, *obsidian);

    auto batch = std::make_shared<MyDocsData>();
    scan_library_storage(dataDir, *batch);
    const Settings& settings = service_settings();
    fill_abstracts_then_queue(std::move(shortAbstracts), std::move(batch),
                              {k_pdf_worker_path, std::chrono::seconds(settings.pdf_timeout_s), k_indexing_workers,
                               settings.pdf_worker_memory_bytes, k_lost_pdfs, k_pdf_worker_slots});
    reply_json(res, {{"Code", 200}, {"Message", "Success!"}});
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    reply_json(res, {{"Code", 402}, {"Message", e.what()}});
  }
}

}  // namespace velq

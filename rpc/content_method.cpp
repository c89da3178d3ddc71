/*
 * Answers "getContent" by reading the item request and taking the whole text: a group item's
 * "noteHtml", or the page texts of a vault or library item. group_content and document_content
 * each build their own reply fields, then hand the full text to put_slice, which adds the slice
 * fields from "offset" and "limit". Document items first wait for the source's start-up load, and
 * when an item has no pages a metadata lookup decides which error to throw.
 */
#include "rpc/content_method.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/json_params.h"
#include "library/item_text.h"
#include "library/pages_by_key.h"
#include "library/start_up_load.h"
#include "rpc/item_fields.h"
#include "rpc/item_lookup.h"
#include "rpc/meta_cache.h"

namespace quillmere_rpc {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Adds "text", "offset", "nextOffset" and "totalLength" of the slice.
void put_slice(nlohmann::json& reply, const std::string& text, const nlohmann::json& params) {
  const int64_t offset = velq::int_param(params, "offset", 0, 0, kMaxInt64);
  // The default of -1 and the lower bound of -1 let "up to the end" pass through to slice_text.
  const int64_t limit = velq::int_param(params, "limit", -1, -1, kMaxInt64);
  const velq::TextSlice slice = velq::slice_text(text, offset, limit);
  reply["text"] = std::string(slice.text);
  reply["offset"] = slice.offset;
  // slice_text marks "nothing left" with a negative nextOffset, which goes out as JSON null.
  reply["nextOffset"] = slice.nextOffset < 0 ? nlohmann::json() : nlohmann::json(slice.nextOffset);
  // The length is that of the whole text, not the slice, so a client can page until nextOffset is
  // null.
  reply["totalLength"] = static_cast<int64_t>(text.size());
}

nlohmann::json group_content(const ItemRequest& request, const nlohmann::json& params) {
  const nlohmann::json item = require_group_item(request);
  const std::string text = string_or_empty(item, "noteHtml");
  // A missing or empty "noteHtml" fails before any reply is built.
  if (text.empty()) throw DomainError("no_attachment", "no readable content for " + quoted_id(request.id));
  const std::string parent = string_or_empty(item, "parentKey");
  nlohmann::json reply = {{"kind", "note"},
                          {"noteType", parent.empty() ? "standalone" : "child"},
                          {"parentId", parent.empty() ? nlohmann::json() : nlohmann::json(parent)},
                          {"tags", array_or_empty(item, "tags")},
                          {"createdAt", nullptr}};
  put_slice(reply, text, params);
  return reply;
}

nlohmann::json document_content(const ItemRequest& request, const nlohmann::json& params) {
  // Read before the load ends, an indexed item would have no pages.
  velq::wait_for_source_load(request.source.name);
  const bool vault = request.source.vaultlike;
  // The vault is looked up per source name, the library by key alone.
  const nlohmann::json pages = vault ? quillmere_pages_by_key_source(request.source.name, request.id)
                                     : quillmere_pages_by_key(request.id, false);
  // With no pages, the metadata record tells a known item without text ("no_attachment") from an
  // unknown id.
  if (pages.empty()) {
    const nlohmann::json record =
        vault ? source_meta_by_key(request.source.name, request.id) : meta_by_key(request.id);
    if (record.is_null()) throw unknown_item(request.id);
    throw DomainError("no_attachment", "no indexed text for " + quoted_id(request.id));
  }
  nlohmann::json reply = {{"kind", "document"}};
  put_slice(reply, velq::join_page_texts(pages), params);
  return reply;
}

}  // namespace

nlohmann::json rpc_get_content(const nlohmann::json& params) {
  const ItemRequest request = read_item_request(params);
  // Group sources read the stored item; every other source reads indexed pages.
  return request.source.is_group ? group_content(request, params) : document_content(request, params);
}

}  // namespace quillmere_rpc

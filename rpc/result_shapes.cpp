/*
 * Shapes pieces of method results. It finds a year inside free date text by scanning four-digit
 * windows, turns creator lists into objects, and builds the summary item of a listing from a
 * metadata record and a score.
 */
#include "rpc/result_shapes.h"

#include <cmath>
#include <string>

namespace quillmere_rpc {

int32_t year_of(std::string_view text) {
  // Writing the bound as i + 4 <= size keeps texts shorter than four characters from underflowing;
  // they give 0.
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    int32_t value = 0;
    bool digits = true;
    for (size_t j = i; j < i + 4; ++j) {
      const char c = text[j];
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    // For example "0999-2020": the window "0999" is 999 and is rejected, and the later window
    // "2020" gives 2020.
    if (digits && value >= 1000 && value <= 3000) return value;
  }
  return 0;
}

nlohmann::json year_json(std::string_view text) {
  const int32_t year = year_of(text);
  return year == 0 ? nlohmann::json() : nlohmann::json(year);
}

nlohmann::json creators_as_objects(const nlohmann::json& creators) {
  nlohmann::json out = nlohmann::json::array();
  if (!creators.is_array()) return out;
  for (const auto& creator : creators) {
    if (creator.is_string())
      out.push_back({{"creatorType", "author"}, {"name", creator}});
    else if (creator.is_object())
      out.push_back(creator);
  }
  return out;
}

nlohmann::json summary_from_meta(const nlohmann::json& record, double score) {
  auto member = [&](const char* name, nlohmann::json fallback) {
    auto it = record.find(name);
    return it == record.end() ? fallback : *it;
  };
  // at throws out_of_range when the record has no "key", so a keyless record fails the call.
  nlohmann::json summary = {{"id", record.at("key")},
                            {"type", "item"},
                            {"relevance", std::round(score * 10000.0) / 10000.0},
                            {"title", member("title", "")},
                            {"authors", member("creators", nlohmann::json::array())},
                            {"itemType", "document"}};
  auto time = record.find("publishTime");
  // get throws when "publishTime" is present but not a string.
  nlohmann::json year = year_json(time == record.end() ? std::string() : time->get<std::string>());
  if (!year.is_null()) summary["year"] = std::move(year);
  return summary;
}

}  // namespace quillmere_rpc

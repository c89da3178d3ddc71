#pragma once
// The text of an item's PDF attachment, read straight from the reference
// manager's storage folder ("<data folder>/storage/<item key>/"). Pushed
// item metadata uses it for items whose abstract is too short.

#include <string>

// The text of the first PDF of the item's storage folder (its name first in
// byte order among the names ending in ".pdf"), pages joined without a
// separator; with firstPageOnly, only the first page that has text. Empty
// when zoteroDataDir is empty, the key is not a storage key (eight ASCII
// letters or digits: nothing else is joined into the path), the folder holds
// no such file, or the file cannot be loaded. Reports on standard error
// "Failed to load document. Error code: <n>", "Failed to load page <j>",
// "Failed to load text for page <j>" or "An error occurred: <what>". Takes
// g_pdfium_mutex; never throws.
std::string get_first_page_content_by_key(const std::string& zoteroDataDir, const std::string& key,
                                          bool firstPageOnly);

#pragma once
// The reference manager's data folder and the storage folder below it, as
// "/init" and "buildIndex" both read a folder they are given: users name
// either the data folder or its storage folder, and both must mean the same
// library.

#include <string>

#include "ingest/docs_queue.h"

namespace velq {

// The data folder named by folder: trailing "/" dropped, and a folder whose
// last component is "storage" (exactly) read as its parent ("/storage" as
// "/"). Empty for an empty folder.
std::string library_data_folder(std::string folder);

// The storage folder of the library that folder names: its data folder
// followed by "/storage". Empty for an empty folder.
std::string library_storage_folder(const std::string& folder);

// Scans the storage folder of the library that folder names into batch.
// A storage folder that does not exist adds nothing and is named in one line
// on standard error.
void scan_library_storage(const std::string& folder, MyDocsData& batch);

}  // namespace velq

#pragma once
// Model files reach the servers through hard links in the public model
// folder (<public>/Documents/Velquarin/temp_bin), made 0700.

#include <string>

#include "ai/local_runtime_config.h"

namespace velq::ai {

// Links source_path (a model file under the data root) as file_name in the
// public model folder, replacing what was there, and returns the link's
// path; on any failure writes its line and returns "". A file name that is
// not a plain name (empty, ".", "..", or holding "/") is refused.
std::string MapModelToPublicSpace(const LocalRuntimeConfig& config, const std::string& source_path,
                                  const std::string& file_name);

}  // namespace velq::ai

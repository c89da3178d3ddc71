#pragma once
// Records of the child processes that may outlive the run that started them
// (local model servers, download programs): the service is only ever
// stopped by a kill, so the next run finds them still there. One record per
// role (a file named after it in a folder of the data root) names its
// process exactly (pid, start time, boot, program), and is written durably
// before the child is used, so that a later run recognises its own children
// and only those; any other process, whatever its name, is left alone.

#include <optional>
#include <string>

#include "platform/process_identity.h"

namespace velq {

// Records the running child pid under role, replacing an earlier record of
// that role. False, with error set, when the process cannot be identified
// (it has already ended) or the record cannot be written durably: the child
// must then not be used.
bool record_child(const std::string& folder, const std::string& role, int pid, std::string& error);

// Removes role's record when it names pid: the child has ended.
void forget_child(const std::string& folder, const std::string& role, int pid);

// The process that role's record names when that very process still runs;
// nullopt otherwise, and a record whose process is gone is removed.
std::optional<platform::ProcessIdentity> recorded_child(const std::string& folder, const std::string& role);

}  // namespace velq

#pragma once
// Looking at and tidying the segment folders of an index directory. Paths
// come from index_format.h; deletions go through removeTreeWithin, so they
// never follow a symbolic link and never leave the index directory.

#include <cstdint>
#include <string>
#include <vector>

namespace velq {

// Ids of the entries of indexDir that are real folders (not links) named by
// a segment id in canonical decimal ("0", "17"; not "017" or "-1").
std::vector<int32_t> segmentFolderIds(const std::string& indexDir);

// True when anything (folder, file or link) stands at the segment's path, so
// a fresh segment must not take that id.
bool segmentPathTaken(const std::string& indexDir, int32_t segmentId);

// Bytes of the regular files directly inside the segment's folder; 0 when it
// is missing.
uint64_t segmentFolderBytes(const std::string& indexDir, int32_t segmentId);

// Deletes the segment's folder with everything in it. True when it is gone.
bool removeSegmentFolder(const std::string& indexDir, int32_t segmentId);

// Deletes the folders of segmentFolderIds that keep does not hold, and a
// temporary index metadata file left by an interrupted rewrite. Returns the
// ids deleted.
std::vector<int32_t> removeSegmentFoldersExcept(const std::string& indexDir,
                                                const std::vector<int32_t>& keep);

}  // namespace velq

#pragma once
// Where the corpus text comes from: documentation that Debian packages
// install. Each source names its package (for the report), where its files
// lie and how they are marked up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare/markup.h"

namespace velq::bench {

struct CorpusSource {
  std::string package;               // Debian package that installs the files
  std::string tag;                   // short topical tag given to its files
  std::string root;                  // folder, may hold glob patterns
  std::vector<std::string> suffixes; // files whose names end so are read
  std::vector<std::string> excluded; // ... unless they end so
  Markup markup = Markup::Plain;
  bool cjk = false;
};

enum class SourceSet {
  Full,   // every documentation package of the benchmark
  Smoke,  // one small package, for the CI run
};

std::vector<CorpusSource> sourcesFor(SourceSet set);
// Text that every Debian system carries; used when the chosen packages are
// missing so that the program still runs.
std::vector<CorpusSource> fallbackSources();

// One source document converted to plain text.
struct SourceDoc {
  const CorpusSource* source = nullptr;
  std::string path;     // relative to the source's root
  std::string heading;  // first section heading, may be empty
  std::string text;
};

// The files of one source in path order (gzip files are decompressed).
// Folders are walked without following symbolic links.
std::vector<std::filesystem::path> listSourceFiles(const CorpusSource& source);
SourceDoc readSourceDoc(const CorpusSource& source, const std::filesystem::path& root, const std::filesystem::path& file);
// The roots a source's pattern names, in order.
std::vector<std::filesystem::path> expandRoots(const CorpusSource& source);

// The installed version of a package, or empty when it is not installed.
std::string installedVersion(const std::string& package);

}  // namespace velq::bench

/*
 * Finds and reads the documentation files the corpus is made from. sourcesFor and fallbackSources
 * say where each source's files lie and how they are marked up. expandRoots resolves a root's glob
 * pattern, listSourceFiles walks the resulting roots and keeps the files whose paths pass the
 * suffix rules, and readSourceDoc reads one file, decompressing .gz files, and converts it to
 * plain text with toPlainText. installedVersion reads a package's version from dpkg's status file
 * for the report. Roots and files are sorted, so one installation always yields the same order,
 * which the seeded grouping downstream depends on.
 */
#include "bench/compare/corpus_sources.h"

#include <glob.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velq::bench {
namespace {

// An empty suffix matches every name; the fallback licence source depends on this.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Exclusions are checked first, so they win over a matching suffix: "a.yaml.gz" ends in ".gz" but
// is dropped by ".yaml.gz". Matching is on the full path string, so a suffix may include a slash.
bool wanted(const CorpusSource& source, const std::string& name) {
  if (std::any_of(source.excluded.begin(), source.excluded.end(), [&](const auto& x) { return endsWith(name, x); }))
    return false;
  return std::any_of(source.suffixes.begin(), source.suffixes.end(), [&](const auto& x) { return endsWith(name, x); });
}

// Source files are small (the largest are a few MB), so each is read whole.
constexpr std::uintmax_t kMaxSourceBytes = 64u << 20;

// An unopenable file gives an empty string, which the builder skips as an empty document. A read
// error ends the loop and keeps what was read. The size cap is checked before each append, so the
// result can pass the cap by up to one 64 KiB buffer.
std::string readGzip(const std::filesystem::path& file) {
  gzFile gz = gzopen(file.c_str(), "rb");
  if (!gz) return {};
  std::string out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(gz, buffer, sizeof buffer)) > 0 && out.size() < kMaxSourceBytes) out.append(buffer, n);
  gzclose(gz);
  return out;
}

// A file that cannot be opened leaves the buffer empty, so the result is empty as well.
std::string readWhole(const std::filesystem::path& file) {
  if (file.extension() == ".gz") return readGzip(file);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string out = buffer.str();
  if (out.size() > kMaxSourceBytes) out.resize(kMaxSourceBytes);
  return out;
}

// The parameters take markup before excluded, but the struct is filled in its own field order.
CorpusSource source(std::string package, std::string tag, std::string root, std::vector<std::string> suffixes,
                Markup markup, std::vector<std::string> excluded = {}, bool cjk = false) {
  return CorpusSource{std::move(package), std::move(tag),      std::move(root), std::move(suffixes),
                    std::move(excluded), markup,             cjk};
}

}  // namespace

// The smoke set is one entry of the full set; in the full set only the last source is marked CJK.
std::vector<CorpusSource> sourcesFor(SourceSet set) {
  if (set == SourceSet::Smoke)
    return {source("postgresql-doc-15", "postgresql", "/usr/share/doc/postgresql-doc-15/html", {".html"}, Markup::Html)};
  return {
      source("linux-doc-6.1", "kernel", "/usr/share/doc/linux-doc-6.1/Documentation", {".gz"}, Markup::Plain,
           {".yaml.gz", ".svg.gz", ".png.gz", ".dot.gz", ".py.gz", ".pl.gz", ".sh.gz", ".c.gz", ".h.gz",
            ".json.gz", ".css.gz", ".js.gz"}),
      source("python3.11-doc", "python", "/usr/share/doc/python3.11/html/_sources", {".txt"}, Markup::Plain),
      source("perl-doc", "perl", "/usr/share/perl/*/pod", {".pod"}, Markup::Pod),
      source("python-django-doc", "django", "/usr/share/doc/python-django-doc/html", {".html"}, Markup::Html,
           {"genindex.html", "py-modindex.html", "search.html"}),
      source("postgresql-doc-15", "postgresql", "/usr/share/doc/postgresql-doc-15/html", {".html"}, Markup::Html),
      source("git-doc", "git", "/usr/share/doc/git-doc", {".txt"}, Markup::Plain),
      source("cmake-doc", "cmake", "/usr/share/doc/cmake-data/html/_sources", {".txt"}, Markup::Plain),
      source("octave-doc", "octave", "/usr/share/doc/octave/octave.html", {".html"}, Markup::Html),
      source("maxima-doc", "maxima", "/usr/share/doc/maxima-doc/html", {".html"}, Markup::Html),
      source("debian-reference-en", "debian", "/usr/share/debian-reference", {".en.html"}, Markup::Html),
      source("manpages-zh", "manpages", "/usr/share/man/zh_CN", {".gz"}, Markup::Roff, {}, true),
  };
}

std::vector<CorpusSource> fallbackSources() {
  return {
      source("base-files", "licenses", "/usr/share/common-licenses", {""}, Markup::Plain),
      source("(installed packages)", "copyright", "/usr/share/doc/*", {"/copyright"}, Markup::Plain),
  };
}

// When nothing matches or glob fails, the list is empty and the source adds no files. The explicit
// sort replaces glob's own sorting, which GLOB_NOSORT turns off.
std::vector<std::filesystem::path> expandRoots(const CorpusSource& source) {
  std::vector<std::filesystem::path> roots;
  glob_t g{};
  if (glob(source.root.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
    for (std::size_t i = 0; i < g.gl_pathc; ++i) roots.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  std::sort(roots.begin(), roots.end());
  return roots;
}

// A root that is itself a regular file is tested directly against the suffix rules. Errors are
// reported through ec: an error while walking ends that root's walk but keeps the files already
// found. The final sort puts the files of all roots into one path order.
std::vector<std::filesystem::path> listSourceFiles(const CorpusSource& source) {
  std::vector<std::filesystem::path> files;
  for (const auto& root : expandRoots(source)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(root, ec)) {
      if (wanted(source, root.string())) files.push_back(root);
      continue;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && wanted(source, it->path().string()))
        files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

SourceDoc readSourceDoc(const CorpusSource& source, const std::filesystem::path& root, const std::filesystem::path& file) {
  PlainText plain = toPlainText(readWhole(file), source.markup);
  SourceDoc doc;
  doc.source = &source;
  // A root spelled with a trailing slash has no filename, so its parent_path (the same folder
  // without the slash) is used and both spellings give the same relative path.
  doc.path = file.lexically_relative(root.has_filename() ? root : root.parent_path()).string();
  doc.heading = std::move(plain.heading);
  doc.text = std::move(plain.text);
  return doc;
}

// Scans stanza by stanza; a stanza's version is returned only when the next "Package: " line
// begins or after the last line. A missing status file gives an empty result.
std::string installedVersion(const std::string& package) {
  // dpkg's status database is plain text; reading it avoids running a program.
  std::ifstream status("/var/lib/dpkg/status");
  std::string line, current, version;
  bool installed = false;
  while (std::getline(status, line)) {
    if (line.rfind("Package: ", 0) == 0) {
      if (current == package && installed) return version;
      current = line.substr(9);
      installed = false;
      version.clear();
    } else if (line.rfind("Status: ", 0) == 0) {
      // Only a Status value containing " installed" counts as installed.
      installed = line.find(" installed") != std::string::npos;
    } else if (line.rfind("Version: ", 0) == 0) {
      version = line.substr(9);
    }
  }
  // The last stanza has no following "Package: " line, so it is checked here.
  return current == package && installed ? version : std::string();
}

}  // namespace velq::bench

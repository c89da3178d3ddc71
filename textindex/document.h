#pragma once
// Page and file records: Document (one indexed page), DocumentMeta (the
// metadata of the page's source file), and Document::OffloadedRecord, which
// points at a page's text or a file's metadata left on disk by an offloaded
// segment load and holds it once it has been read.
//
// Meta record layout (a segment's "doc_meta" file; integers little-endian,
// str = uint32 length + bytes):
//   int32 id; str fileHash; str key; str fileName; int32 totalPages;
//   str title; str creators; str keywords; str tags; str notes;
//   str annotation; str collections; str publisher; str publishTime;
//   str abstract; str references
// The five list fields are joined with joinListField (list_field.h). The
// record's length is not stored.
//
// Ownership and threads: copies of a record share its offloaded record (a
// move transfers it). A stored record is never changed after its segment is
// published, except by its one-time load, which runs through the record's
// once flag: one caller loads while the others wait, and every caller sees
// the loaded values once past the flag. Nothing is ever unloaded.

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/read_only_file.h"

namespace velq {

// A file path that many records name: copies share one string, and so do
// paths made one after another from the same text on one thread. Converts
// to const std::string& where a path is read, so a record's path reads as a
// plain string; an empty path holds nothing.
class SharedPath {
 public:
  SharedPath() = default;
  SharedPath(std::string path);  // NOLINT: a record is still made from a plain path
  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return !path_; }

 private:
  std::shared_ptr<const std::string> path_;
};

}  // namespace velq

struct Document {
  struct OffloadedRecord {
    OffloadedRecord() = default;
    OffloadedRecord(std::string path, uint64_t offset, uint32_t storedSize, uint8_t codec = 0,
                    uint32_t rawSize = 0)
        : OffloadedRecord(velq::SharedPath(std::move(path)), offset, storedSize, codec, rawSize) {}
    OffloadedRecord(velq::SharedPath path, uint64_t offset, uint32_t storedSize, uint8_t codec = 0,
                    uint32_t rawSize = 0);

    // The segment's "forward_index" file for a page, its "doc_meta" file for
    // a meta. Records of a segment made from its own folder after a write
    // share an open descriptor instead (then path may be empty): the bytes
    // stay readable after a merge removes the folder.
    velq::SharedPath path;
    std::shared_ptr<const velq::platform::ReadOnlyFile> file;
    // Of the first stored-text byte of a page record (record start + 25), or
    // of the first byte of a meta record.
    uint64_t offset = 0;
    // A page's text after its load; written only inside `once`.
    std::unique_ptr<const std::string> cachedText;
    // The page's stored-text length, or the meta record's whole length.
    uint32_t storedSize = 0;
    uint32_t rawSize = 0;  // a page's uncompressed length (pages only)
    std::once_flag once;   // guards the one-time load
    uint8_t codec = 0;     // a page's codec (pages only)
  };

  int32_t id = -5;  // the metadata id of the page's source file
  int32_t pageNumber = 0;
  std::string text;        // as ingestion hands it over; empty in the index's copy
  std::string storedText;  // the index's copy: raw, or one zstd frame (codec)
  uint8_t codec = 0;       // TextCodec::kRaw or TextCodec::kZstd
  uint32_t rawSize = 0;    // byte length of the uncompressed text
  // Set only for pages of an offloaded segment; text and storedText are then
  // empty and the text stays on disk until first read.
  std::shared_ptr<OffloadedRecord> offloaded;
};

struct DocumentMeta {
  int32_t id = -6;  // the metadata id, shared by every page of the file
  std::string fileHash;
  std::string key;
  std::string fileName;
  int32_t totalPages = 0;
  std::string title;
  std::vector<std::string> creators;
  std::vector<std::string> keywords;  // stored and returned, never indexed
  std::vector<std::string> tags;
  std::vector<std::string> notes;
  std::string annotation;
  std::vector<std::string> collections;
  std::string publisher;
  std::string publishTime;
  std::string abstract;
  std::string references;
  // Set only for metas of an offloaded segment: until the one-time load such
  // a meta holds only id and fileHash.
  std::shared_ptr<Document::OffloadedRecord> offloaded;
};

// The page's plain text; the empty string for a null page. A page without an
// offloaded record gives its decoded stored text, or its own text field when
// nothing is stored (a page that never went through the index). An offloaded
// page is read from disk on first use (readOffloadedText, once per record)
// and then served from memory. A damaged compressed page gives the empty text
// (see text_codec.h). An allocation failure during the load propagates; the
// load is then tried again by the next call.
std::string getDocText(const Document* page);

// The one-time load of an offloaded page's text: reads storedSize bytes at
// offset (fewer when the file is shorter; none when it cannot be opened),
// decodes them, and stores the result as the record's cachedText. Call it
// through the record's once flag (getDocText does).
void readOffloadedText(Document::OffloadedRecord& record);

namespace velq {

// The offloaded records of one file's pages, made by a segment load: they
// are allocated together, many to an allocation, and name the file once.
// A record handed out shares ownership of the whole set, so the set lives
// as long as any page (or copy of a page) holding one of its records.
//
// Threads: add() only while the set is being filled by one thread (a load),
// before any record is shared; the records themselves follow document.h's
// rules for one-time loads.
class OffloadedRecords : public std::enable_shared_from_this<OffloadedRecords> {
 public:
  // Records reading path (file null) or the open file (path empty).
  static std::shared_ptr<OffloadedRecords> create(std::string path,
                                                  std::shared_ptr<const platform::ReadOnlyFile> file);

  // A new record of a page whose stored text lies at offset.
  std::shared_ptr<Document::OffloadedRecord> add(uint64_t offset, uint32_t storedSize,
                                                 uint8_t codec, uint32_t rawSize);
  uint64_t size() const { return count_; }

  OffloadedRecords(SharedPath path, std::shared_ptr<const platform::ReadOnlyFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}

 private:
  // Records per allocation: large enough that the allocator's per-block
  // overhead vanishes, small enough that a small segment wastes little.
  static constexpr uint64_t kChunk = 1024;
  SharedPath path_;
  std::shared_ptr<const platform::ReadOnlyFile> file_;
  std::vector<std::unique_ptr<Document::OffloadedRecord[]>> chunks_;
  uint64_t count_ = 0;
};

// Runs the one-time meta load through the meta's record's once flag; nothing
// for a meta without an offloaded record. After it returns every field of the
// meta may be read. Safe to call from any number of threads at once.
void ensureMetaLoaded(DocumentMeta& meta);

// The one-time meta load itself: reads the record's bytes, parses them, and
// copies the parsed fields into meta in place. id and fileHash, which the stub
// already holds from the same bytes, are left as they are, so that readers of
// a stub's file key never race with its load; the meta keeps its record. A
// field that cannot be read keeps its default, and parsing stops there.
void readOffloadedMeta(DocumentMeta& meta);

// Reads one meta record, filling meta's fields in order and splitting the
// list fields. Returns true when every field was read; otherwise the fields
// read so far are set, the rest untouched, and the caller stops reading the
// file. Every length is checked against `left` (see binary_io.h).
bool readMetaRecord(std::istream& in, DocumentMeta& meta, uint64_t& left);

// Reads the id and fileHash of one meta record and skips the rest by length:
// the stub of an offloaded load. The record occupied (left before - left
// after) bytes, starting at (file size - left before); the caller gives the
// stub an OffloadedRecord with that offset and length. Returns false when the
// record cannot be read whole.
bool readMetaStub(std::istream& in, DocumentMeta& stub, uint64_t& left);

// Writes one meta record (the layout above). Stream errors show in the
// stream's state.
void writeMetaRecord(std::ostream& out, const DocumentMeta& meta);

// Number of one-time text loads (readOffloadedText calls) in this process
// (diagnostics and tests).
uint64_t offloadedTextReads();

}  // namespace velq

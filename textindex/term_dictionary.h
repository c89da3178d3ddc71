#pragma once
// Reading and writing the term dictionary file ("term_dict", layout in
// index_format.h): blocks of uint32 n followed by n strings, appended one
// block per persist. A term's id is its position over the whole file.
//
// InvertedIndex::loadTermDict_locked and persistTermDict_locked are built on
// these two functions; the term-dictionary fuzz target calls the reader.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "textindex/term_id_map.h"

namespace velq {

struct TermDictionaryReadResult {
  uint64_t blocks = 0;         // complete blocks read
  uint64_t validBytes = 0;     // length of the readable prefix of the file
  bool tornTail = false;       // bytes after validBytes were dropped
};

// Reads blocks until the end of the stream and appends each term to terms,
// inserting it into ids unless already there (a repeated term keeps its first
// id). A block that cannot be read whole adds nothing and ends the reading:
// its bytes and everything after it are reported as a torn tail. Every count
// and length is checked against the bytes left before it sizes anything; the
// dictionary never grows past 2^32 - 1 terms (ids are uint32). Never throws
// on bad data. REQUIRES: ids holds exactly the terms of `terms` (normally
// both empty).
TermDictionaryReadResult readTermDictionary(std::istream& in, std::vector<std::string>& terms,
                                            TermIdMap& ids);

// The same reading, holding each term once: in ids, with entryOfId[id] the
// position (from ids.begin()) of the entry holding the id's term (a repeated
// term's later ids name its first entry). REQUIRES: entryOfId indexes ids'
// entries (normally both empty).
TermDictionaryReadResult readTermDictionary(std::istream& in, std::vector<uint32_t>& entryOfId,
                                            TermIdMap& ids);

// Writes one block holding terms[from, to). Stream errors show in the
// stream's state. REQUIRES: from <= to <= terms.size(), to - from < 2^32.
void writeTermDictionaryBlock(std::ostream& out, const std::vector<std::string>& terms,
                              uint64_t from, uint64_t to);
// The same bytes for the terms of ids [from, to), given as readTermDictionary
// gives them (entryOfId).
void writeTermDictionaryBlock(std::ostream& out, const TermIdMap& ids,
                              const std::vector<uint32_t>& entryOfId, uint64_t from, uint64_t to);

}  // namespace velq

#pragma once
// Indexing a Word document: the text of its body's paragraphs and tables,
// in chunks (office_chunks.h).

#include <string>
#include <vector>

#include "ingest/file_indexing.h"

// Indexes the DOCX at path into the private or the library index, once per
// file (its SHA-256 is the file key). name is the file name without its
// extension. Paragraphs are followed by "\n\n"; table cells, line breaks
// turned into spaces, by " "; a tab, line break or carriage return of a
// run, and a paragraph inside a cell or a text box, give one blank between
// the words around it. The body part is parsed as it is inflated, never
// held whole. Returns 0 when indexed or already indexed, -1 when the archive
// cannot be opened ("Can't open file: <path>"), -2 without
// "word/document.xml" ("Can't find word/document.xml in the zip package"),
// -3 when it is not well-formed XML ("XML parse failed: word/document.xml
// in <path>: <why>"), -4 without a "w:document" root holding "w:body"
// (silent), -5 when that part is larger than kMaxOfficePartBytes, its data
// is damaged, it has a DOCTYPE, its elements nest deeper than
// kMaxOfficeXmlDepth or its text is larger than kMaxOfficeTextBytes ("Can't
// read word/document.xml in <path>: <why>"). Messages go to standard error;
// a failed file is not recorded, so a later scan tries it again. chunks is
// left as it is.
// outcome, when given, tells indexed, known (nothing unpacked) and failed
// apart, which the return value does not.
int parse_docx_file(const std::string& name, bool isPrivate, const std::string& path,
                    std::vector<std::string>& chunks, velq::FileOutcome* outcome = nullptr);

#pragma once

#include <string>

namespace pellor::sim {

// Lists that attack the parser that reads them, each a whole UTF-8 document under `root` ("sell"
// or "return") with one record. `probeUrl` is the server's own /probe/ address, so that a parser
// that fetches anything leaves a line in the request log.

// Nine levels of tenfold entity expansion: a billion copies of "lol" for a naive parser.
std::string EntityExpansionDocument(const std::string& root);

// External entities in a record's fields: /etc/passwd (`withFile`) and an address (`withUrl`).
std::string ExternalEntityDocument(const std::string& root, const std::string& probeUrl, bool withFile,
                                   bool withUrl);

// An external DTD and an external parameter entity; the record itself is sound.
std::string ExternalDtdDocument(const std::string& root, const std::string& probeUrl);

} // namespace pellor::sim

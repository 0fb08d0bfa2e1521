#pragma once
// One entry as one line of JSON, for --format json: the same field names whatever the
// command, as the README lists them.

#include <string>

namespace quillfen::cli {

struct EntryRef;

std::string EntryJson(const EntryRef &ref);

} // namespace quillfen::cli

#pragma once
// The names a user gives the fields of an entry on the command line (edit --set,
// new's options, the "fields" of --format json), as the README lists them.

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::cli {

struct FieldName {
    const char *name;
    quint32 tag;
};

// Every field of a contact, in the windows' order.
const std::vector<FieldName> &FieldNames();
std::optional<quint32> FieldTag(std::string_view name);
const char *FieldNameOf(quint32 tag);

} // namespace quillfen::cli

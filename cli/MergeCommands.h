#pragma once
// quillfen-cli's duplicate commands: the groups of entries that are probably one
// person, and the merge of named entries into the first.

#include <iosfwd>
#include <string>
#include <vector>

namespace wab {
class TWAB;
}

namespace quillfen::cli {

// duplicates: one paragraph per group, its reasons first. Raises std::invalid_argument
// on wrong usage, as Account does.
int Duplicates(const wab::TWAB &book, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
// merge NAME|UID NAME|UID...: the first named survives. With dryRun the merged card is
// written out and the book is left alone.
int Merge(wab::TWAB &book, const std::vector<std::string> &arguments, bool dryRun, std::ostream &out,
          std::ostream &err);

} // namespace quillfen::cli

#pragma once
// The find box's folding of text (case and accents away: decomposed, combining marks
// dropped, case-folded), done here without Qt so that the book's search index holds
// what the find box compares. The table behind it is made from the find box's own
// folding (tools/FindFoldTable.cpp), and a test compares the two for every character.

#include <string>
#include <string_view>

namespace addrbook {

// Appends the folded UTF-8 text; false, with out as it was, for text that is not UTF-8.
bool AppendFindFolded(std::string &out, std::string_view utf8);

} // namespace addrbook

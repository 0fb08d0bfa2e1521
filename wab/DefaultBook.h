#pragma once
// The current user's default address book, as the user's registry names it: shared by
// the windows and the command line, so both open the same book.

#include <string>

namespace wab {

// The value "\Software\Microsoft\Wab\WAB4\Wab File Name" of the user hive, literally,
// up to the first NUL; empty when none is registered. A value of another type than a
// string raises "Invalid data type for ''".
std::string GetDefaultWabFile();

} // namespace wab

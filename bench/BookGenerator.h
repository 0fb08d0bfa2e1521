#pragma once
// Writes large address books for the benchmarks: contacts with every text field of the
// contact editor filled, and lists with members, in one transaction through the
// library's own storage code.

#include <array>
#include <string>

#include "WabApiDefs.h"

namespace bench {

struct BookShape {
    int contacts = 0;
    int lists = 0;
    int membersPerList = 0;
    unsigned seed = 1;
};

// The 23 text fields of the contact editor.
extern const std::array<ULONG, 23> kContactFields;

// Replaces whatever is at path with a new address book of that shape.
void GenerateBook(const std::string &path, const BookShape &shape);

} // namespace bench

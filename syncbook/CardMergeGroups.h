#pragma once
// Item groups ("item2.EMAIL" with its "item2.X-ABLabel") kept apart in a three-way merge.
//
// A group's name means nothing but "these lines belong together", and clients number
// their groups afresh: two sides that each add a labelled address both call it item2,
// and a side that removed item1 may give the name to a new group at once. Merged as
// lines, the two groups would become one, and a label would name another side's value.
// So before the merge, a group a side made anew (none of its lines the base card had
// under that name) whose name the base or the other side uses for other lines is
// renamed, all its lines alike, to a name none of the three cards uses. A group both
// sides hold with the same lines stays as it is, and so does one a side kept from the
// base and changed in place: its lines merge with the other side's, property by property.

#include "VCard.h"

namespace quillfen::syncbook {

void keepItemGroupsApart(const vcard::VCard &base, vcard::VCard &mine, vcard::VCard &theirs);

}  // namespace quillfen::syncbook

#pragma once
// The three-way merge of an entry both sides changed since it was last synced.
//
// The three versions are compared as the cards the book writes of them, property by
// property. A property is known by its name and its TYPE values (a work and a home
// number are two), REV aside: REV says when, not what, and the merged card takes the
// server's. For each property:
//   - changed on one side only: that side's lines are taken;
//   - changed alike on both sides: taken once;
//   - deleted on one side and changed on the other: the change is kept, as a card
//     deleted on one side and changed on the other is;
//   - changed on both sides otherwise: where a property may be given any number of
//     times (EMAIL, TEL, ADR, NOTE, X- properties ...) its lines are a set, and what
//     each side added is kept and what either side removed goes, unless both sides
//     replaced the same line, each with its own; CATEGORIES, a list in one line, has
//     its names merged so; where it may be given once (FN, N, BDAY, GENDER, KIND,
//     UID ...) a change on both sides is already a conflict.
// The merged card keeps the server's order of lines, with those only the book holds put
// after the line they follow in the book's card. An item group a side made anew under a
// name the other side or the base uses for other lines is renamed first
// (CardMergeGroups.h), so that no label ends up beside another side's value.

#include "VCardMapping.h"

#include <optional>

namespace quillfen::syncbook {

// The merged entry, in the server's version (its origin as `theirs` has it); nothing
// when a property changed on both sides into different values, so that the entry
// cannot be merged.
std::optional<vcard::VCardEntry> mergeEntries(const vcard::VCardEntry &base, const vcard::VCardEntry &mine,
                                              const vcard::VCardEntry &theirs);

}  // namespace quillfen::syncbook

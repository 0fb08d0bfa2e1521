#pragma once
// The card of each synced entry as the server last held it, kept in the book beside the
// entry's href and ETag: the base from which a three-way merge tells what each side
// changed since. An entry without one (synced by an older version) is settled by a
// conflict copy where both sides changed it.

#include "WabChanges.h"

#include <QByteArray>

#include <optional>

namespace quillfen::syncbook {

std::optional<QByteArray> baseCard(const wab::TWABChanges &changes, const SBinary &entryId);
// A card the book cannot keep as text (one holding a NUL) leaves the entry without one.
void keepBaseCard(const wab::TWABChanges &changes, const SBinary &entryId, const QByteArray &card);
void forgetBaseCard(const wab::TWABChanges &changes, const SBinary &entryId);

}  // namespace quillfen::syncbook

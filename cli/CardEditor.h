#pragma once
// A card in the user's editor ($VISUAL, else $EDITOR, else vi), offered again with the
// reason for as long as what comes back cannot be taken, so that nothing typed is lost.

#include <functional>
#include <iosfwd>
#include <optional>

#include <QByteArray>
#include <QString>

namespace quillfen::cli {

// Why the text cannot be taken; empty when it can.
using CardCheck = std::function<QString(const QByteArray &text)>;

// The edited text once it passes the check; nothing when the user gave up (an empty
// file, the editor failed, or the same refused text again: then it stays in a file,
// which the message names).
std::optional<QByteArray> EditCard(const QByteArray &initial, const CardCheck &check, std::ostream &err);

} // namespace quillfen::cli

#pragma once
// An open address book, or one entry of it, as vCard files.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Import.h"
#include "VCard.h"

namespace wab {
class TWAB;
class TWABProps;
} // namespace wab

namespace quillfen::transfer {

// Every contact, then every group in the version's group form; each contact's
// CATEGORIES name the groups it belongs to. The callback sees each entry; returning
// false cancels and gives an empty result.
QByteArray exportBook(const wab::TWAB &book, vcard::VCardVersion version = vcard::VCardVersion::V40,
                      const Progress &progress = {});
// One contact (with CATEGORIES naming its groups) or one group (with its members).
QByteArray exportEntry(const wab::TWAB &book, const wab::TWABProps &entry,
                       vcard::VCardVersion version = vcard::VCardVersion::V40);

struct SplitResult {
    QStringList files; // full paths, in the order of the book
    QString error;     // empty on success
};

// One file per entry into a folder (made when missing), named from the entry's UID:
// only letters, digits, '-' and '_' of it, never a path of the card's own; an empty
// or taken name gets a number. Files already there with those names are replaced, each
// only once its new text is written whole; a link of such a name is replaced itself,
// never written through. The first write that fails stops the export with its error.
SplitResult exportSplit(const wab::TWAB &book, const QString &folder,
                        vcard::VCardVersion version = vcard::VCardVersion::V40, const Progress &progress = {});

// The file name for a UID, without the folder: "<safe part>.vcf".
QString safeFileName(const QString &uid);

} // namespace quillfen::transfer

/*
 * Stores the book's version as an entry of its own; the fresh UID keeps it from being matched with
 * the entry it was copied from.
 */
#include "ConflictCopies.h"

#include "BookSide.h"

#include <QUuid>

namespace quillfen::syncbook {

namespace tags = vcard::tags;

void keepConflictCopy(BookSide &book, vcard::VCardEntry mine)
{
    mine.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mine.fields[tags::DisplayName] = mine.fields.value(tags::DisplayName) + QLatin1String(ConflictSuffix);
    book.store(*book.newEntry(mine.isGroup), mine);
    book.copiedOne(mine.fields.value(tags::DisplayName));
}

}  // namespace quillfen::syncbook

#include "BothChanged.h"

#include "BookSide.h"
#include "CardCompare.h"
#include "CardMerge.h"

#include <QUuid>

namespace quillfen::syncbook {

namespace {

namespace tags = vcard::tags;

// The book's version as a new entry with a new UID and its display name suffixed
// ConflictSuffix, which the same sync uploads as a new card.
void keepConflictCopy(BookSide &book, vcard::VCardEntry mine)
{
    mine.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mine.fields[tags::DisplayName] = mine.fields.value(tags::DisplayName) + QLatin1String(ConflictSuffix);
    book.store(*book.newEntry(mine.isGroup), mine);
    book.copiedOne(mine.fields.value(tags::DisplayName));
}

}  // namespace

bool settleBothChanged(BookSide &book, wab::TWABProps &item, const vcard::VCardEntry &mine,
                       const vcard::VCardEntry &theirs, bool mayMerge)
{
    if (mayMerge) {
        if (const std::optional<vcard::VCardEntry> base = book.baseOf(item)) {
            if (const std::optional<vcard::VCardEntry> merged = mergeEntries(*base, mine, theirs)) {
                const bool mergedHere = !sameCard(*merged, theirs);
                book.store(item, mergedHere ? *merged : theirs);
                return mergedHere;
            }
        }
    }
    keepConflictCopy(book, mine);
    book.store(item, theirs);
    return false;
}

}  // namespace quillfen::syncbook

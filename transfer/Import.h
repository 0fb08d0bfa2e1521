#pragma once
// vCard files into an open address book, all or nothing.

#include <functional>
#include <memory>
#include <string>

#include <QByteArray>
#include <QList>
#include <QString>

#include "ImportFile.h"
#include "VCard.h"

namespace wab {
class TWAB;
}

namespace quillfen::transfer {

// Called with the entries done and the entries in all, before the first and after
// each; returning false cancels. A progress dialog drives an import through it.
using Progress = std::function<bool(qint64 done, qint64 total)>;

struct ImportOptions {
    // Each contact's CATEGORIES make it a member of the group of that name.
    bool categoriesAsGroups = true;
    // A large file is read and mapped this many cards at a time, so that only a part of
    // it is ever held as cards; the entries written are the same. The parts are read on
    // a second thread, a couple ahead of the book storing them on the caller's.
    int cardsPerChunk = 2000;
    // importVCardFile refuses a file larger than this, before reading it all.
    qint64 maxFileBytes = kMaxImportFileBytes;
};

enum class ImportOutcome {
    Done,
    NotVCard,  // nothing was read as a card; the book was not touched
    Cancelled, // the progress callback said stop; the book is as it was
    Failed,    // the book refused a write or the commit; the book is as it was
};

struct ImportSummary {
    ImportOutcome outcome = ImportOutcome::Done;
    int contactsImported = 0;
    int contactsUpdated = 0;
    int groupsImported = 0;
    int groupsUpdated = 0;
    // Cards left out, with the line of each, and what else the reader reported.
    int skippedCards = 0;
    QList<vcard::VCardProblem> skipped;
    QList<vcard::VCardProblem> warnings;
    // Why a NotVCard or Failed import changed nothing.
    QString error;

    bool changedNothing() const { return outcome != ImportOutcome::Done; }
    // "Imported 1,000 contacts and 3 groups. 2 cards skipped: line 57: ..."; for an
    // import that changed nothing, the reason.
    QString text() const;
};

// Imports every card of the data: a card becomes a contact or a group, an entry with
// the same UID is updated instead of doubled, a group gets the members that the file
// or the book has. Everything is written in one batch of the library: when anything
// fails or the callback cancels, nothing reaches the file.
//
// After Cancelled or Failed the book object may hold entries that the file no longer
// has (new ones with ids from the rolled-back batch, edited values): close it and open
// it again (reopenBook) before anything else uses it.
ImportSummary importVCards(wab::TWAB &book, const QByteArray &data, const ImportOptions &options = {},
                           const Progress &progress = {});
// The same for a file; a file that cannot be read or is larger than
// options.maxFileBytes is Failed, and the book is not touched.
ImportSummary importVCardFile(wab::TWAB &book, const QString &path, const ImportOptions &options = {},
                              const Progress &progress = {});

// Closes the book object and opens the file again: what a caller does after an import
// that changed nothing, so that its objects show the file. Raises as TWAB's constructor
// does; `book` is empty then.
void reopenBook(std::unique_ptr<wab::TWAB> &book, const std::string &fileName);

} // namespace quillfen::transfer

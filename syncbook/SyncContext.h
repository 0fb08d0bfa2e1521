#pragma once
// What every part of one sync shares: the address book on the server, the progress told
// to the caller, the summary, and how a sync stops early.

#include "DavTypes.h"
#include "SyncEngine.h"
#include "WabChanges.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quillfen::sync {
class CardDavClient;
}

namespace quillfen::syncbook {

// Stopping a sync early: the message says why; everything stored so far is sound.
struct Stop {
    QString message;
    bool resumable = true;  // the next sync picks up where this one stopped
    sync::DavError error = sync::DavError::None;
};

QString cancelledText();

wab::TEntryId bytesOf(const SBinary &id);
SBinary binaryOf(wab::TEntryId &id);
QByteArray idKey(const SBinary &id);

struct SyncContext {
    sync::CardDavClient &client;
    QUrl collection;
    const SyncProgress &progress;
    SyncSummary &summary;

    // Throws Stop for an outcome that is not ok.
    void check(const sync::DavOutcome &outcome) const;
    // Tells the caller; throws Stop when it cancels.
    void step(const QString &what, int done, int total) const;
};

}  // namespace quillfen::syncbook

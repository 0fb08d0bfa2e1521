/*
 * Turns a failed server answer or a caller's cancel into a thrown Stop, which ends the sync from
 * any depth, and converts entry ids between SBinary and bytes the caller owns.
 */
#include "SyncContext.h"

namespace quillfen::syncbook {

using sync::DavError;

QString cancelledText()
{
    return QStringLiteral("Sync cancelled.");
}

wab::TEntryId bytesOf(const SBinary &id)
{
    return wab::TEntryId(id.lpb, id.lpb + id.cb);
}

// The result points into `id`'s own bytes, so `id` must outlive it and not be resized meanwhile.
SBinary binaryOf(wab::TEntryId &id)
{
    return SBinary{static_cast<ULONG>(id.size()), id.data()};
}

QByteArray idKey(const SBinary &id)
{
    return QByteArray(reinterpret_cast<const char *>(id.lpb), static_cast<qsizetype>(id.cb));
}

void SyncContext::check(const sync::DavOutcome &outcome) const
{
    if (outcome.ok())
        return;
    // The one outcome here that is not resumable: the summary then does not promise that the next
    // sync finishes the job.
    if (outcome.error == DavError::Unauthorized)
        throw Stop{QStringLiteral("The server refused the user name or password; nothing was synced."), false,
                   outcome.error};
    // A request the user broke off says so as a cancel between two requests does.
    if (outcome.error == DavError::Cancelled)
        throw Stop{cancelledText(), true, outcome.error};
    throw Stop{outcome.message.isEmpty() ? QStringLiteral("The server could not be reached.") : outcome.message, true,
               outcome.error};
}

void SyncContext::step(const QString &what, int done, int total) const
{
    if (progress && !progress(what, done, total))
        throw Stop{cancelledText(), true, DavError::Cancelled};
}

}  // namespace quillfen::syncbook

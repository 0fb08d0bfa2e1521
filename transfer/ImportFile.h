#pragma once
// The bytes of a file to import, read only up to a limit: an import holds its file whole
// in memory, so a file named by mistake (a disk image, /dev/zero, a pipe that never ends)
// must be refused before it takes all of it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quillfen::transfer {

// The largest file one import reads: above an export of 100,000 contacts with a photo of
// a few kilobytes on each (about 750 MB), and still a size the import's memory can hold.
inline constexpr qint64 kMaxImportFileBytes = qint64(1) << 30;  // 1 GiB

// Reads the whole file into `data`. A regular file larger than `limit` is refused by its
// size before anything is read; anything else (a device, a pipe) is read until it ends
// or goes past the limit. False with the message for the user in `error`, `data` empty.
bool readImportFile(const QString &path, qint64 limit, QByteArray &data, QString &error);

} // namespace quillfen::transfer

#pragma once
// Export files written whole or not at all: a failed write leaves no part of a file,
// and a file that was being replaced stays as it was.

#include <QByteArray>
#include <QString>

namespace quillfen::transfer {

// A folder held open while files are written into it, so that every name is looked up
// in that folder and nowhere else, whatever links its names or its path come to hold.
class FolderWriter {
public:
    // Opens the folder (made when missing); error() says why when it cannot.
    explicit FolderWriter(const QString &folder);
    ~FolderWriter();
    FolderWriter(const FolderWriter &) = delete;
    FolderWriter &operator=(const FolderWriter &) = delete;

    const QString &error() const { return error_; }

    // Writes `data` as the file `name` of the folder: a temporary file made there (never
    // through a link), filled, synced, then renamed over the name, which replaces a link
    // of that name rather than what it points to. A name that is not a plain file name
    // of this folder is refused. Empty on success, else why nothing was written.
    QString write(const QString &name, const QByteArray &data) const;

private:
    QString folder_;
    QString error_;
    int fd_ = -1;
};

// Writes `data` as the file at `path`, replaced only once the whole of it is written.
// A link at `path` is followed, as a user naming the file expects; a device or pipe
// there is written into, not replaced. Empty on success, else why it failed.
QString writeWholeFile(const QString &path, const QByteArray &data);

} // namespace quillfen::transfer

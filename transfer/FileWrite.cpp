#include "FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillfen::transfer {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every byte, or the error that stopped the writing.
int writeAll(int fd, const QByteArray &data)
{
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += written;
        left -= written;
    }
    return 0;
}

// A name that stays in the folder: no separator, not the folder itself or its parent,
// and not one of the hidden names the temporary files take.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QChar(0));
}

// The mode of the file the name holds now, so that a replaced file keeps it; none for a
// link or a name not taken.
std::optional<mode_t> regularFileMode(int folder, const QByteArray &name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_mode & 07777;
}

} // namespace

FolderWriter::FolderWriter(const QString &folder) : folder_(folder)
{
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("Cannot make the folder %1").arg(folder);
        return;
    }
    fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        error_ = QStringLiteral("Cannot open the folder %1: %2").arg(folder, systemError(errno));
}

FolderWriter::~FolderWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString FolderWriter::write(const QString &name, const QByteArray &data) const
{
    const QString path = QDir(folder_).filePath(name);
    if (fd_ < 0)
        return error_;
    if (!isPlainName(name))
        return QStringLiteral("Cannot write %1: not a file name of the folder").arg(path);
    const QByteArray finalName = QFile::encodeName(name);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = '.' + finalName + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = ::openat(fd_, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QStringLiteral("Cannot write %1: %2").arg(path, systemError(errno));
    int error = 0;
    if (const std::optional<mode_t> mode = regularFileMode(fd_, finalName); mode && ::fchmod(fd, *mode) != 0)
        error = errno;
    if (error == 0)
        error = writeAll(fd, data);
    // What the disk finds wrong only when it stores the data shows here or at the close.
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(fd_, temporary.constData(), fd_, finalName.constData()) != 0)
        error = errno;
    if (error == 0)
        return {};
    ::unlinkat(fd_, temporary.constData(), 0);
    return QStringLiteral("Cannot write %1: %2").arg(path, systemError(error));
}

QString writeWholeFile(const QString &path, const QByteArray &data)
{
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    if (target.exists() && !target.isFile() && !target.isDir()) {
        // A device or a pipe cannot be replaced; what reads it takes the bytes as they come.
        QFile device(target.filePath());
        if (device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && device.write(data) == data.size()) {
            device.close();
            if (device.error() == QFileDevice::NoError)
                return {};
        }
        return QStringLiteral("Cannot write %1: %2").arg(path, device.errorString());
    }
    // Unbuffered, so that every write reports its own failure: the save file's buffer
    // writes its last part at the commit, which does not look at that write's result.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size() && file.commit())
        return {};
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
}

} // namespace quillfen::transfer

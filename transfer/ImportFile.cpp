#include "ImportFile.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

namespace quillfen::transfer {

namespace {

constexpr qint64 kReadStep = qint64(1) << 20;

QString tooLarge(const QString &path, qint64 limit)
{
    return QStringLiteral("Cannot import %1: it is larger than %2, the most one import reads. Nothing was imported.")
        .arg(path, QLocale(QLocale::English, QLocale::UnitedStates).formattedDataSize(limit, 0));
}

// Reads until the end or one byte past the limit, whichever comes first. Room is made
// ahead by doubling, so that a long pipe is not copied again at every step, and never
// past the limit.
bool readUpTo(QFile &file, qint64 limit, QByteArray &data)
{
    while (data.size() <= limit) {
        if (data.capacity() == data.size())
            data.reserve(std::min(limit + 1, std::max(2 * data.capacity(), data.size() + kReadStep)));
        const qsizetype at = data.size();
        const qint64 step = std::min<qint64>(kReadStep, data.capacity() - at);
        data.resize(at + step);
        const qint64 got = file.read(data.data() + at, step);
        data.resize(at + std::max<qint64>(got, 0));
        if (got <= 0)
            return got == 0;
    }
    return true;
}

} // namespace

bool readImportFile(const QString &path, qint64 limit, QByteArray &data, QString &error)
{
    data.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!file.isSequential()) {
        if (file.size() > limit) {
            error = tooLarge(path, limit);
            return false;
        }
        // The byte after the end is room too: the read that finds the end needs no more.
        data.reserve(file.size() + 1);
    }
    if (!readUpTo(file, limit, data)) {
        error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        data.clear();
        return false;
    }
    if (data.size() > limit) {
        error = tooLarge(path, limit);
        data = QByteArray();
        return false;
    }
    return true;
}

} // namespace quillfen::transfer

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

// Reads until the end or one byte past the limit, whichever comes first.
bool readUpTo(QFile &file, qint64 limit, QByteArray &data)
{
    for (;;) {
        const qint64 step = std::min(kReadStep, limit + 1 - data.size());
        if (step <= 0)
            return true;
        const qsizetype at = data.size();
        data.resize(at + step);
        const qint64 got = file.read(data.data() + at, step);
        data.resize(at + std::max<qint64>(got, 0));
        if (got < 0)
            return false;
        if (got == 0)
            return true;
    }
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
        data.reserve(file.size());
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

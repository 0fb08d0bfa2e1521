#pragma once
// quillfen-cli run as a user runs it, on the books of SyncBookTest: its own process,
// its own settings folder, the password only in its environment.

#include "SyncBookFixture.h"

#include <QString>
#include <QStringList>

namespace quillfen::syncbook::test {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

class CliSync : public SyncBookTest {
protected:
    // The book is one of the test's folder; `config` is the user's settings folder
    // (XDG_CONFIG_HOME), by default the one the test's own calls use.
    Result run(const QStringList &args, const QString &secret, const char *book = "cli.wab",
               const QString &config = {}) const;

    static QString passwordCommand();

    // Every file under the test's folder (books, registry, config) that holds the text.
    QStringList filesHolding(const QString &secret) const;
};

} // namespace quillfen::syncbook::test

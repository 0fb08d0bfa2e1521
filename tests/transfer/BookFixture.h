#pragma once
// A temporary folder with the registry redirected into it and the real library
// registered, for suites that open real books.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "WabObj.h"

namespace quillfen::test {

class BookFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<wab::TWAB> Open() const { return std::make_unique<wab::TWAB>(bookPath_); }
    QString Path(const QString &name) const { return dir_.filePath(name); }
    static QByteArray ReadFile(const QString &path);
    static void WriteFile(const QString &path, const QByteArray &data);
    // A sample by its name; a path that is absolute is read as it is.
    static QByteArray Sample(const char *name);

    QTemporaryDir dir_;
    std::string bookPath_;
};

} // namespace quillfen::test

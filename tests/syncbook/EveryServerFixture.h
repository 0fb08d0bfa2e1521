#pragma once
// What the tests against every real server share: the fixture that runs a test once on
// each server, and the look-ups of names they all make.

#include "SyncBookFixture.h"
#include "TestServers.h"

#include <initializer_list>

namespace quillfen::syncbook::test {

// The names as a sorted list, as contentsOf and serverNames give them.
QStringList list(std::initializer_list<const char *> names);

wab::TWABContact *contactNamed(const wab::TWAB &book, const QString &name);

class EveryServer : public SyncBookTest, public ::testing::WithParamInterface<sync::test::ServerKind> {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override;

    // Every card on the server is 3.0 and carries no note of ours.
    void expectOnly30Cards();

    void syncOk(const char *book);
};

} // namespace quillfen::syncbook::test

// Another client shares the address book: vdirsyncer keeps a folder of cards in step
// with a real Radicale started here, and khard reads that folder. A user edits one
// value of the peer's card here, either on the command line (`quillfen-cli edit
// --set`, then `quillfen-cli sync`, the program built, in its own process) or in the
// contact editor with the keyboard, then Sync in the main window. Either way the
// peer's card comes back with that value and REV changed and nothing else.

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "AppHarness.h"
#include "Application.h"
#include "CardDavClient.h"
#include "EditCont.h"
#include "Fonts.h"
#include "Main.h"
#include "Memo.h"
#include "RadicaleServer.h"
#include "SyncWindows.h"
#include "VdirPeer.h"

using namespace testing_app;
using quillfen::MainForm;
using quillfen::TEditContForm;
using quillfen::sync::test::kPeerCardUid;
using quillfen::sync::test::kPeerGroupUid;
using quillfen::sync::test::RadicaleServer;
using quillfen::sync::test::VdirPeer;

namespace {

enum class Way { CommandLine, Window };

const QString John = QStringLiteral("Mr. John Richter James Doe Sr.");

struct CliResult {
    int code = -1;
    QString out;
    QString err;
};

// quillfen-cli on the book, in its own process, with this suite's settings folder.
CliResult RunCli(const QString &book, const QStringList &args)
{
    QProcess cli;
    cli.start(QStringLiteral(QUILLFEN_CLI), QStringList{QStringLiteral("--book"), book, QStringLiteral("--create")} + args);
    cli.closeWriteChannel();
    if (!cli.waitForFinished(120000))
        cli.kill();
    cli.waitForFinished();
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
}

// The editor's box for a FIELD name of `--set`.
QWidget *BoxOf(TEditContForm *editor, const QString &field)
{
    if (field == QLatin1String("note"))
        return editor->NotesMem->viewport();
    if (field == QLatin1String("company"))
        return editor->CompanyEd;
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Way)

class PeerEditTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void anEditChangesOnlyThatValueAndRevInThePeersCard_data();
    void anEditChangesOnlyThatValueAndRevInThePeersCard();

private:
    QString BookFile() const { return session_.Folder().File("Book.wab"); }
    void EditInWindow(const QString &field, const QString &value);

    RealLibrarySession session_;
    std::unique_ptr<RadicaleServer> server_;
    std::unique_ptr<VdirPeer> peer_;
    QUrl collection_;
};

void PeerEditTests::init()
{
    session_.Start();
    if (const QString missing = VdirPeer::missing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no ") + missing));
    server_ = std::make_unique<RadicaleServer>();
    const QString problem = server_->start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const auto made =
        ServerClient()->createAddressBook(server_->homeUrl(), QStringLiteral("Contacts"), QStringLiteral("contacts"));
    QVERIFY2(made.ok(), qPrintable(made.outcome.message));
    collection_ = made.value.url;
    peer_ = std::make_unique<VdirPeer>(session_.Folder().File("peer"), collection_);
    QCOMPARE(peer_->setUp(), QString());
}

void PeerEditTests::cleanup()
{
    session_.Finish();
    peer_.reset();
    server_.reset();
}

// Opens the book, selects John with the mouse, Edit; in the editor the box is clicked,
// its text selected with Ctrl+A and the value typed over it; OK. Then Sync, and the
// summary closed with Space.
void PeerEditTests::EditInWindow(const QString &field, const QString &value)
{
    ModalDriver driver;
    OpenBook(driver, BookFile());
    const QStringList rows = CurrentMainState().rows;
    QVERIFY2(rows.contains(John), qPrintable(rows.join(", ")));
    ClickRow(int(rows.indexOf(John)));
    bool typed = false;
    UseEditor(driver, [&](TEditContForm *editor) {
        QWidget *box = BoxOf(editor, field);
        if (box == nullptr || !AwaitFocusIn(editor))
            return;
        QTest::mouseClick(box, Qt::LeftButton);
        typed = PressKey(Qt::Key_A, Qt::ControlModifier) && TypeKeys(value);
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QVERIFY2(typed, qPrintable(field));

    BoxSeen summary;
    SyncAgain(summary);
    QCOMPARE(summary.text, QStringLiteral("Sent 1, received 0, deleted 0."));
}

void PeerEditTests::anEditChangesOnlyThatValueAndRevInThePeersCard_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("field");     // the FIELD name of `--set`
    QTest::addColumn<QString>("property");  // what it is in the card
    QTest::addColumn<QString>("value");

    // A value the peer's card has, and a property it lacks.
    QTest::newRow("command line, note") << Way::CommandLine << "note" << "NOTE" << "Met at the lake, twice";
    QTest::newRow("command line, company") << Way::CommandLine << "company" << "ORG" << "Lake Club";
    QTest::newRow("window, note") << Way::Window << "note" << "NOTE" << "Met at the lake, twice";
    QTest::newRow("window, company") << Way::Window << "company" << "ORG" << "Lake Club";
}

void PeerEditTests::anEditChangesOnlyThatValueAndRevInThePeersCard()
{
    QFETCH(Way, way);
    QFETCH(QString, field);
    QFETCH(QString, property);
    QFETCH(QString, value);

    QCOMPARE(peer_->write(kPeerCardUid, quillfen::sync::test::kPeerCard), QString());
    QCOMPARE(peer_->write(kPeerGroupUid, quillfen::sync::test::kPeerGroup), QString());
    QCOMPARE(peer_->sync(), QString());
    // The book takes the account and the peer's cards on the command line, whichever
    // way the edit is made.
    const CliResult set = RunCli(BookFile(), {"account", "set", server_->baseUrl().toString(), "--user",
                                              QLatin1String(RadicaleServer::userName), "--collection",
                                              collection_.toString(), "--password-command",
                                              "/usr/bin/printenv QUILLFEN_TEST_SECRET"});
    QVERIFY2(set.code == 0, qPrintable(set.err));
    const CliResult first = RunCli(BookFile(), {"sync"});
    QVERIFY2(first.code == 0 && first.out.startsWith("Sent 0, received 2"), qPrintable(first.out + first.err));
    // What the server made of the peer's cards, as the peer holds them once it asked.
    QCOMPARE(peer_->sync(), QString());
    const QByteArray before = peer_->file(kPeerCardUid);
    const QByteArray groupBefore = peer_->file(kPeerGroupUid);
    QVERIFY(!before.isEmpty());

    if (way == Way::CommandLine) {
        const CliResult edited = RunCli(BookFile(), {"edit", John, "--set", field + "=" + value});
        QVERIFY2(edited.code == 0, qPrintable(edited.err));
        const CliResult synced = RunCli(BookFile(), {"sync"});
        QVERIFY2(synced.code == 0, qPrintable(synced.err));
        QVERIFY2(synced.out.startsWith("Sent 1, received 0, deleted 0."), qPrintable(synced.out));
    } else {
        EditInWindow(field, value);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(peer_->sync(), QString());

    const QStringList changes = quillfen::sync::test::changesBeyond(before, peer_->file(kPeerCardUid), property, value);
    QVERIFY2(changes.isEmpty(), qPrintable(changes.join('\n')));
    // The group, a member the book does not hold among its members, is as it was.
    QCOMPARE(peer_->file(kPeerGroupUid), groupBefore);
    const QStringList unseen = peer_->notShownByKhard(
        kPeerCardUid, {value, "john@work.example", "john@home.example", "Sailing", "+1 555 0100", "Boat"});
    QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join('\n')));
}

int main(int argc, char **argv)
{
    // The account's password command prints this; no secret store is reached.
    qputenv("QUILLFEN_TEST_SECRET", RadicaleServer::password);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    PeerEditTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "PeerEditTests.moc"

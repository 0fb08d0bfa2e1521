// What the main window tells a real window manager, read back as the window manager
// reads it: the program runs on X (Xvfb) under Openbox, and xprop reads the window's
// size hints, its Motif hints and the actions Openbox then offers. A window of one
// size must offer no maximise (a button that does nothing otherwise) but can be
// minimised like any main window. In a Wayland session (a headless Weston beside the
// X server, as XWayland is beside a Wayland desktop) it goes to X all the same, where
// the window manager, not Qt, draws its title bar.

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString XServer = QStringLiteral("/usr/bin/Xvfb");
const QString WindowManager = QStringLiteral("/usr/bin/openbox");
const QString PropertyReader = QStringLiteral("/usr/bin/xprop");
const QString WaylandDesktop = QStringLiteral("/usr/bin/weston");

// The Motif hints' bits (MwmUtil.h).
constexpr unsigned MotifFunctions = 1U << 0;
constexpr unsigned MotifDecorations = 1U << 1;
constexpr unsigned FunctionMinimize = 1U << 3;
constexpr unsigned FunctionMaximize = 1U << 4;
constexpr unsigned DecorationMinimize = 1U << 5;
constexpr unsigned DecorationMaximize = 1U << 6;

// A process of the test's, stopped by its own id when the test ends.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    ~Child() { Stop(); }
    void Stop()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

class WindowManagerTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mainWindowOffersNoMaximiseButMinimise_data();
    void mainWindowOffersNoMaximiseButMinimise();

private:
    bool StartDesktop();
    // A Wayland desktop of its own; the name of its socket, empty when it did not start.
    QString StartWayland();
    QString Property(const QString &window, const QString &name);
    QString MainWindowId();

    std::unique_ptr<QTemporaryDir> home_;
    QProcessEnvironment environment_;
    Child server_;
    Child manager_;
    Child wayland_;
    Child program_;
};

void WindowManagerTests::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
}

void WindowManagerTests::cleanup()
{
    // The program and the window manager go before their X server.
    program_.Stop();
    wayland_.Stop();
    manager_.Stop();
    server_.Stop();
    home_.reset();
}

bool WindowManagerTests::StartDesktop()
{
    // The server writes the display it chose to its standard output.
    server_.process->start(XServer, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp")});
    if (!server_.process->waitForStarted(10000))
        return false;
    QByteArray display;
    for (int tries = 0; tries < 100 && !display.contains('\n'); ++tries) {
        server_.process->waitForReadyRead(100);
        display += server_.process->readAllStandardOutput();
    }
    if (display.trimmed().isEmpty())
        return false;

    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    const QString runtime = home_->filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    manager_.process->setProcessEnvironment(environment_);
    manager_.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager_.process->start(WindowManager, {});
    if (!manager_.process->waitForStarted(10000))
        return false;
    // Openbox names itself on the root window once it manages the screen.
    for (int tries = 0; tries < 100; ++tries) {
        if (Property(QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QLatin1Char('#')))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QString WindowManagerTests::StartWayland()
{
    const QString socket = QStringLiteral("quillfen-test");
    wayland_.process->setProcessEnvironment(environment_);
    wayland_.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wayland_.process->setStandardOutputFile(QProcess::nullDevice());
    wayland_.process->start(WaylandDesktop, {QStringLiteral("--backend=headless-backend.so"),
                                             QStringLiteral("--socket=") + socket, QStringLiteral("--idle-time=0")});
    if (!wayland_.process->waitForStarted(10000))
        return {};
    const QString path = environment_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socket;
    for (int tries = 0; tries < 100; ++tries) {
        if (QFileInfo::exists(path))
            return socket;
        QTest::qWait(100);
    }
    return {};
}

// The property as xprop prints it without its type, "" when the window has none.
QString WindowManagerTests::Property(const QString &window, const QString &name)
{
    QProcess reader;
    reader.setProcessEnvironment(environment_);
    QStringList arguments{QStringLiteral("-notype")};
    if (window == QLatin1String("-root"))
        arguments << window;
    else
        arguments << QStringLiteral("-id") << window;
    reader.start(PropertyReader, arguments << name);
    reader.waitForFinished(10000);
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    return text.contains(QLatin1String("not found")) || text.contains(QLatin1String("no such atom")) ? QString() : text;
}

// The window the window manager lists under the program's title, once it manages it.
QString WindowManagerTests::MainWindowId()
{
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    for (int tries = 0; tries < 200; ++tries) {
        const QString list = Property(QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST"));
        for (auto match = id.globalMatch(list); match.hasNext();) {
            const QString window = match.next().captured();
            if (Property(window, QStringLiteral("WM_NAME")).contains(QLatin1String("\"Quillfen Demo\"")) &&
                !Property(window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")).isEmpty())
                return window;
        }
        QTest::qWait(100);
    }
    return {};
}

void WindowManagerTests::mainWindowOffersNoMaximiseButMinimise_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::newRow("X") << false;
    QTest::newRow("Wayland beside X") << true;
}

void WindowManagerTests::mainWindowOffersNoMaximiseButMinimise()
{
    QFETCH(bool, wayland);
    if (!QFileInfo::exists(XServer))
        QSKIP("no X server to run the window on (/usr/bin/Xvfb)");
    QVERIFY2(QFileInfo::exists(WindowManager), "Openbox is missing: scripts/install-deps.sh installs it");
    QVERIFY2(StartDesktop(), "Xvfb and Openbox did not start");
    // The window system is the program's own choice, as on a desktop.
    QProcessEnvironment session = environment_;
    session.remove(QStringLiteral("QT_QPA_PLATFORM"));
    session.remove(QStringLiteral("WAYLAND_DISPLAY"));
    session.insert(QStringLiteral("XDG_SESSION_TYPE"), wayland ? QStringLiteral("wayland") : QStringLiteral("x11"));
    if (wayland) {
        QVERIFY2(QFileInfo::exists(WaylandDesktop), "Weston is missing: scripts/install-deps.sh installs it");
        // Without Qt's Wayland plugin the program could only go to X anyway.
        QVERIFY2(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                   QStringLiteral("/platforms/libqwayland-generic.so")),
                 "Qt's Wayland plugin is missing: scripts/install-deps.sh installs qt6-wayland");
        const QString socket = StartWayland();
        QVERIFY2(!socket.isEmpty(), "Weston did not start");
        session.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    }

    program_.process->setProcessEnvironment(session);
    program_.process->setProcessChannelMode(QProcess::ForwardedChannels);
    program_.process->start(QStringLiteral(QUILLFEN_PROGRAM), {});
    QVERIFY(program_.process->waitForStarted(10000));
    const QString window = MainWindowId();
    QVERIFY2(!window.isEmpty(), "the main window did not appear under the window manager");

    // One size, as the window manager reads it: the smallest is the largest.
    const QString sizes = Property(window, QStringLiteral("WM_NORMAL_HINTS"));
    const QRegularExpression minimum(QStringLiteral("minimum size: (\\d+) by (\\d+)"));
    const QRegularExpression maximum(QStringLiteral("maximum size: (\\d+) by (\\d+)"));
    const QRegularExpressionMatch least = minimum.match(sizes);
    const QRegularExpressionMatch most = maximum.match(sizes);
    QVERIFY2(least.hasMatch() && most.hasMatch(), qPrintable(sizes));
    QCOMPARE(most.captured(0).mid(4), least.captured(0).mid(4));
    QCOMPARE(least.captured(1) + QLatin1Char('x') + least.captured(2), QStringLiteral("321x402"));

    // No maximise among the functions and buttons asked for; minimise among both.
    const QStringList motif =
        Property(window, QStringLiteral("_MOTIF_WM_HINTS")).section(QLatin1Char('='), 1).split(QLatin1Char(','));
    QVERIFY2(motif.size() >= 3, qPrintable(motif.join(QLatin1Char(','))));
    bool readable = true;
    const unsigned flags = motif[0].trimmed().toUInt(&readable, 16);
    const unsigned functions = motif[1].trimmed().toUInt(&readable, 16);
    const unsigned decorations = motif[2].trimmed().toUInt(&readable, 16);
    QVERIFY(readable);
    QCOMPARE(flags & (MotifFunctions | MotifDecorations), MotifFunctions | MotifDecorations);
    QCOMPARE(functions & FunctionMaximize, 0U);
    QCOMPARE(decorations & DecorationMaximize, 0U);
    QCOMPARE(functions & FunctionMinimize, FunctionMinimize);
    QCOMPARE(decorations & DecorationMinimize, DecorationMinimize);

    // And what the window manager made of it: no maximising, no resizing, minimising.
    const QString actions = Property(window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
    for (const char *refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        QVERIFY2(!actions.contains(QLatin1String(refused)), qPrintable(actions));
    for (const char *offered : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"})
        QVERIFY2(actions.contains(QLatin1String(offered)), qPrintable(actions));
}

} // namespace

QTEST_GUILESS_MAIN(WindowManagerTests)
#include "WindowManagerTests.moc"

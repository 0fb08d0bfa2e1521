#include "StartUp.h"

#include <QTimer>

#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "Main.h"
#include "SelGrMemb.h"

namespace quillfen {

namespace {

const char *const PlatformVariable = "QT_QPA_PLATFORM";

} // namespace

bool ChooseWindowSystem()
{
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland || !qEnvironmentVariableIsEmpty(PlatformVariable) || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // Wayland itself still, where XWayland cannot be reached after all.
    qputenv(PlatformVariable, "xcb;wayland");
    return true;
}

void ForgetWindowSystemChoice(bool chosen)
{
    if (chosen)
        qunsetenv(PlatformVariable);
}

void CreateWindows(forms::TApplication &application)
{
    // The executable's name is all lower case; error boxes say who speaks.
    application.SetTitle(QStringLiteral("Quillfen"));
    forms::UseLayoutFonts();
    application.CreateForm(MainForm);
    application.CreateForm(EditContForm);
    application.CreateForm(EditGroupForm);
    application.CreateForm(SelGrMembForm);
}

void HandleCommandLine(const QStringList &arguments)
{
    if (arguments.size() < 2 || MainForm == nullptr)
        return;
    const QString fileName = arguments.at(1);
    // After start-up, so that the question appears over the main window.
    QTimer::singleShot(0, MainForm, [fileName] { forms::RunHandler([&fileName] { MainForm->OfferImport(fileName); }); });
}

} // namespace quillfen

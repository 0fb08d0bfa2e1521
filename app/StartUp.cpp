#include "StartUp.h"

#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "Main.h"
#include "SelGrMemb.h"

namespace quillfen {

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

} // namespace quillfen

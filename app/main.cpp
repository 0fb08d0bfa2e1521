// The program entry: creates the four windows once, the main window first, and runs
// the event loop until the main window is closed.

#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "Main.h"
#include "SelGrMemb.h"
#include "WabApi.h"
#include "WabObj.h"

int main(int argc, char **argv)
{
    int status = 0;
    {
        forms::TApplication application(argc, argv);
        forms::UseLayoutFonts();
        application.CreateForm(quillfen::MainForm);
        application.CreateForm(quillfen::EditContForm);
        application.CreateForm(quillfen::EditGroupForm);
        application.CreateForm(quillfen::SelGrMembForm);
        status = application.Run();
        application.DestroyForms();
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    return status;
}

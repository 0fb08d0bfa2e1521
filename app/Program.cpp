// The program entry: creates the four windows once, the main window first, and runs
// the event loop until the main window is closed. A file named on the command line is
// offered for import.

#include "Application.h"
#include "StartUp.h"
#include "WabApi.h"
#include "WabObj.h"

int main(int argc, char **argv)
{
    int status = 0;
    {
        const bool chosen = quillfen::ChooseWindowSystem();
        forms::TApplication application(argc, argv);
        quillfen::ForgetWindowSystemChoice(chosen);
        quillfen::CreateWindows(application);
        quillfen::HandleCommandLine(QApplication::arguments());
        status = application.Run();
        application.DestroyForms();
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    return status;
}

#include "WinMain.h"

#include "Forms.h"
#include "Unit1.h"

int WinMain(HINSTANCE, HINSTANCE, char*, int) {
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (Exception& exception) {
        Application->ShowException(&exception);
    } catch (...) {
        // Nothing of a foreign exception is shown: an error box with no text.
        Exception exception("");
        Application->ShowException(&exception);
    }
    return 0;
}

// The program entry.
#include "Unit1.h"

#include "ADOQuery.h"
#include "Forms.h"

using HINSTANCE = void*;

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

int main(int argc, char** argv) {
    // The runtime: the platform's units first, then the program's entry.
    InitVclUnit(argc, argv);
    RegisterAdoClasses();
    int result = WinMain(nullptr, nullptr, nullptr, 0);
    DoneVclUnit();
    return result;
}

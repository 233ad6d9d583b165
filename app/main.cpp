// The runtime: the platform's units first, then the program's entry.
#include "ADOQuery.h"
#include "Forms.h"
#include "WinMain.h"

int main(int argc, char** argv) {
    InitVclUnit(argc, argv);
    RegisterAdoClasses();
    int result = WinMain(nullptr, nullptr, nullptr, 0);
    DoneVclUnit();
    return result;
}

// Every class the layout reader can create from this library, and the event types its
// components take.
#include "Buttons.h"
#include "DBCtrls.h"
#include "DBGrids.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Field.h"
#include "Published.h"
#include "StdCtrls.h"

void RegisterVclClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterStdCtrls();
    RegisterExtCtrls();
    RegisterButtons();
    RegisterClass("TOpenDialog", [](TComponent* o) { return new TOpenDialog(o); });
    RegisterDBCtrls();
    RegisterDBGrids();
    RegisterEventType(TNotifyEvent());
    RegisterEventType(TKeyPressEvent());
    RegisterEventType(TFieldNotifyEvent());
    RegisterEventType(TDrawColumnCellEvent());
    RegisterEventType(TDBGridClickEvent());
}

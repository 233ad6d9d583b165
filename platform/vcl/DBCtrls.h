#pragma once
// Single-field data-aware controls: the edit bound to one field, and the navigator.
#include "Controls.h"
#include "DataSource.h"
#include "Property.h"
#include "Set.h"

#include <memory>
#include <string>

class DBEditWidget;
class TField;
class QKeyEvent;
class QToolButton;

class TDBEdit : public TWinControl {
public:
    explicit TDBEdit(TComponent* owner);
    ~TDBEdit() override;
    std::string ClassName() const override { return "TDBEdit"; }

    TProperty<TDataSource*> DataSource;
    TProperty<std::string> DataField;
    // The text shown. Setting it from the program neither edits the row nor marks a change.
    TProperty<std::string> Text;
    bool AutoSelect = true; // focus other than by a mouse click selects the whole text
    bool ReadOnly = false;
    TKeyPressEvent OnKeyPress; // runs before the control's own handling; Key = 0 swallows
    TNotifyEvent OnChange;

    TField* Field() const { return link_.Field(); }
    // Typed since the edit last showed the field.
    bool Modified() const { return link_.Modified; }
    void SelectAll();

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class DBEditWidget;
    void KeyPressed(QKeyEvent* e);
    void FocusLost();
    void ShowField();
    void WriteField();
    // Puts the row into edit mode before a change; false: the text must not change.
    bool EditCanModify();

    TFieldDataLink link_;
    DBEditWidget* edit_ = nullptr;
};

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };
using TButtonSet = Set<TNavigateBtn>;

class TDBNavigator : public TWinControl {
public:
    explicit TDBNavigator(TComponent* owner);
    ~TDBNavigator() override;
    std::string ClassName() const override { return "TDBNavigator"; }

    TProperty<TDataSource*> DataSource;
    TProperty<TButtonSet> VisibleButtons; // all four by default
    // Does what the button does; failures go to the exception dialog.
    void BtnClick(TNavigateBtn button);
    bool ButtonEnabled(TNavigateBtn button) const;
    QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    class Link;
    void UpdateButtons();
    std::unique_ptr<Link> link_;
    QToolButton* buttons_[4] = {};
    TButtonSet visible_;
};

// The keyboard characters a field takes: number fields only what a number is written with
// (digits, signs; for fractions also 'E', 'e' and the locale's decimal separator).
bool FieldAcceptsChar(const TField* field, char16_t c);

// Makes TDBEdit and TDBNavigator known to the layout reader.
void RegisterDBCtrls();

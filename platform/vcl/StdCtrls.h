#pragma once
// The standard controls: label, single-line edit, group box and the choice box.
#include "Controls.h"
#include "Property.h"
#include "Strings.h"

#include <memory>
#include <string>

class QLabel;
class QGroupBox;
class QKeyEvent;
class QFocusEvent;
class EditWidget;
class ComboWidget;
class ComboRules;

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    std::string ClassName() const override { return "TLabel"; }
    TProperty<std::string> Caption;
    bool SetProperty(const std::string& name, const TPropValue& value) override;

private:
    QLabel* label_;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* owner);
    std::string ClassName() const override { return "TGroupBox"; }
    TProperty<std::string> Caption;
    bool SetProperty(const std::string& name, const TPropValue& value) override;

private:
    QGroupBox* box_;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    std::string ClassName() const override { return "TEdit"; }

    TProperty<std::string> Text;
    // Shown instead of every character when not 0 ('*' for a password).
    TProperty<char16_t> PasswordChar;
    TProperty<int> MaxLength; // 0: no limit
    TProperty<bool> ReadOnly;
    // Focus that does not come from a mouse click selects the whole text.
    bool AutoSelect = true;
    // Runs with the typed character before the edit takes it; Key = 0 swallows it,
    // another value is taken instead.
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnChange;

    void SelectAll();
    int SelStart() const;
    int SelLength() const;

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;

private:
    friend class EditWidget;
    EditWidget* edit_;
    char16_t passwordChar_ = 0;
};

enum TComboBoxStyle { csDropDown };

// The editable drop-down: a list to choose from and a text with automatic completion.
// OnChange fires for each choice the user makes and each change typed, never for changes
// the program makes.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    ~TComboBox() override;
    std::string ClassName() const override { return "TComboBox"; }

    TStrings* const Items;
    TProperty<int> ItemIndex; // -1: the text is not a chosen entry
    TProperty<std::string> Text;
    TNotifyEvent OnChange;

    bool DroppedDown() const;
    void SetDroppedDown(bool down);

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;

private:
    friend class ComboRules;
    TStrings items_;
    ComboWidget* combo_;
    std::unique_ptr<ComboRules> rules_;
};

// Controls of this unit, known to the layout reader.
void RegisterStdCtrls();

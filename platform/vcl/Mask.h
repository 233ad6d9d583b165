#pragma once
// The edit with an input mask. The program uses it without a mask, as a password field.
#include "StdCtrls.h"

class TMaskEdit : public TEdit {
public:
    explicit TMaskEdit(TComponent* owner) : TEdit(owner) {}
    std::string ClassName() const override { return "TMaskEdit"; }
    std::string EditMask;
    bool SetProperty(const std::string& name, const TPropValue& value) override {
        if (name == "EditMask") {
            // Only the empty mask is supported: anything else would change what is typed.
            if (!value.text.empty()) return false;
            EditMask = value.text;
            return true;
        }
        return TEdit::SetProperty(name, value);
    }
};

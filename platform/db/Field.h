#pragma once
// Fields of a data set: typed access to one column of the active row.
#include "Component.h"
#include "Variant.h"

#include <functional>
#include <optional>
#include <string>

class TDataSet;
class TField;

enum class TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDateTime,
    ftMemo,
    ftWideString,
    ftLargeint,
    ftWideMemo,
    ftVariant
};
// The platform's name of a type, as its messages spell it ("Float", "WideString").
std::string FieldTypeName(TFieldType type);

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

class TField : public TComponent {
public:
    explicit TField(TComponent* owner);
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    std::string FieldName;
    std::string DisplayLabel; // empty: the field name is shown
    int DisplayWidth = 10;
    int Size = 0;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TFieldNotifyEvent OnChange;

    TFieldType DataType() const { return dataType_; }
    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    int Index() const; // position in the data set's fields
    std::string DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }

    // Value of the data set's active row. Writing requires edit or insert mode.
    Variant Value() const;
    void SetValue(const Variant& v);
    void SetValue(Variant&& v);
    bool IsNull() const { return Value().IsNull(); }
    void Clear() { SetValue(Variant()); }

    double AsFloat() const;       // null reads as 0
    int64_t AsInteger() const;    // null reads as 0
    std::string AsString() const; // null reads as ""
    void SetAsFloat(double v) { SetValue(Variant(v)); }
    void SetAsInteger(int64_t v) { SetValue(Variant(static_cast<long long>(v))); }
    void SetAsString(const std::string& v);

    // What a grid cell or a data-aware edit shows and takes.
    virtual std::string GetText() const { return AsString(); }
    virtual void SetText(const std::string& text) { SetValue(Variant(text)); }

    // Whether a stored column of this type can feed the field.
    virtual bool AcceptsType(TFieldType columnType) const;
    // Turns a value written by the program into what the field stores; raises on a bad value.
    virtual Variant Coerce(const Variant& v) const { return v; }
    // The same rule applied to a value the caller hands over, so that a kept value is not
    // copied.
    virtual void CoerceInPlace(Variant& v) const { v = Coerce(v); }

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;
    bool SetParentComponent(TComponent* parent) override;

protected:
    TFieldType dataType_ = TFieldType::ftUnknown;

private:
    TDataSet* dataSet_ = nullptr;
};

class TSmallintField : public TField {
public:
    explicit TSmallintField(TComponent* owner);
    std::string ClassName() const override { return "TSmallintField"; }
    bool AcceptsType(TFieldType t) const override;
    Variant Coerce(const Variant& v) const override;
    void SetText(const std::string& text) override;
};

class TIntegerField : public TField {
public:
    explicit TIntegerField(TComponent* owner);
    std::string ClassName() const override { return "TIntegerField"; }
    bool AcceptsType(TFieldType t) const override;
    Variant Coerce(const Variant& v) const override;
    void SetText(const std::string& text) override;
};

class TWideStringField : public TField {
public:
    explicit TWideStringField(TComponent* owner);
    std::string ClassName() const override { return "TWideStringField"; }
    bool AcceptsType(TFieldType t) const override;
    // Text is cut to Size characters.
    Variant Coerce(const Variant& v) const override;
    void CoerceInPlace(Variant& v) const override;
};

class TFloatField : public TField {
public:
    explicit TFloatField(TComponent* owner);
    std::string ClassName() const override { return "TFloatField"; }
    bool AcceptsType(TFieldType t) const override;
    Variant Coerce(const Variant& v) const override;
    std::string GetText() const override;
    // Empty text empties the field; other text must be a number in the locale's form.
    void SetText(const std::string& text) override;
};

class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner);
    std::string ClassName() const override { return "TDateTimeField"; }
    bool AcceptsType(TFieldType t) const override;
    Variant Coerce(const Variant& v) const override;
    std::string GetText() const override;
    void SetText(const std::string& text) override;
};

// Decimal and money columns: values stay in the four-decimal fixed point.
class TBCDField : public TField {
public:
    explicit TBCDField(TComponent* owner);
    std::string ClassName() const override { return "TBCDField"; }
    bool AcceptsType(TFieldType t) const override;
    Variant Coerce(const Variant& v) const override;
    void SetText(const std::string& text) override;
};

// A column whose values keep the kind they arrive with (a worksheet's cells).
class TVariantField : public TField {
public:
    explicit TVariantField(TComponent* owner);
    std::string ClassName() const override { return "TVariantField"; }
    bool AcceptsType(TFieldType) const override { return true; }
    void CoerceInPlace(Variant&) const override {}
};

// A field of the right class for a column of the given type, owned by the data set.
TField* CreateDefaultField(TDataSet* dataSet, const std::string& name, TFieldType type, int size);

// Date-time text for a serial date ("2026-12-19 08:09:00"), and back.
std::string DateTimeToStr(double serial);
std::optional<double> StrToDateTime(const std::string& text);

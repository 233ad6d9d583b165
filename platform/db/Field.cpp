#include "Field.h"

#include "DataSet.h"
#include "DataSource.h"
#include "Exception.h"
#include "FormatSettings.h"
#include "Registration.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {
enum class Kind { Text, Integer, Number, DateTime, Other };

Kind kindOf(TFieldType t) {
    switch (t) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
        return Kind::Text;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBoolean:
        return Kind::Integer;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        return Kind::Number;
    case TFieldType::ftDateTime:
        return Kind::DateTime;
    default:
        return Kind::Other;
    }
}

// Where UTF-8 text is cut to keep at most `chars` characters; npos when it fits.
size_t cutPoint(std::string_view s, int chars) {
    // No more bytes than characters allowed: it fits whatever it holds.
    if (chars <= 0 || s.size() <= static_cast<size_t>(chars)) return std::string::npos;
    size_t i = 0;
    int n = 0;
    while (i < s.size()) {
        if (n == chars) return i;
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++n;
    }
    return std::string::npos;
}

std::optional<int64_t> parseInteger(const std::string& text) {
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) return std::nullopt;
    std::string s = text.substr(b, e - b + 1);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty text empties an integer field; other text must be a whole number.
void setIntegerText(TField* field, const std::string& text) {
    if (text.empty()) return field->Clear();
    auto n = parseInteger(text);
    if (!n)
        DatabaseError(Format("'%s' is not a valid integer value for field '%s'", text.c_str(),
                             field->DisplayName().c_str()));
    field->SetValue(Variant(static_cast<long long>(*n)));
}

// Days since 1899-12-30 <-> civil date (proleptic Gregorian).
constexpr int64_t kSerialEpochDays = -25569; // 1899-12-30 relative to 1970-01-01

void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
} // namespace

std::string FieldTypeName(TFieldType type) {
    switch (type) {
    case TFieldType::ftUnknown:
        return "Unknown";
    case TFieldType::ftString:
        return "String";
    case TFieldType::ftSmallint:
        return "Smallint";
    case TFieldType::ftInteger:
        return "Integer";
    case TFieldType::ftBoolean:
        return "Boolean";
    case TFieldType::ftFloat:
        return "Float";
    case TFieldType::ftCurrency:
        return "Currency";
    case TFieldType::ftBCD:
        return "BCD";
    case TFieldType::ftDateTime:
        return "DateTime";
    case TFieldType::ftMemo:
        return "Memo";
    case TFieldType::ftWideString:
        return "WideString";
    case TFieldType::ftLargeint:
        return "LargeInt";
    case TFieldType::ftWideMemo:
        return "WideMemo";
    case TFieldType::ftVariant:
        return "Variant";
    }
    return "Unknown";
}

std::string DateTimeToStr(double serial) {
    double days = std::floor(serial);
    int64_t secs = std::llround((serial - days) * 86400.0);
    int64_t day = static_cast<int64_t>(days);
    if (secs >= 86400) {
        secs -= 86400;
        ++day;
    }
    int y;
    unsigned m, d;
    civilFromDays(day + kSerialEpochDays, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d, int(secs / 3600),
                  int(secs / 60 % 60), int(secs % 60));
    return buf;
}

std::optional<double> StrToDateTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n != 3 && n != 6)
        n = std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if ((n != 3 && n != 6) || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    int64_t days = daysFromCivil(y, mo, d) - kSerialEpochDays;
    return static_cast<double>(days) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// --- TField

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
    if (dataSet_) dataSet_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    dataSet_ = dataSet;
}

int TField::Index() const {
    if (!dataSet_) return -1;
    const auto& f = dataSet_->Fields();
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] == this) return static_cast<int>(i);
    return -1;
}

Variant TField::Value() const {
    return dataSet_ ? dataSet_->GetFieldData(this) : Variant();
}

void TField::SetValue(const Variant& v) {
    SetValue(Variant(v));
}

void TField::SetValue(Variant&& v) {
    if (!dataSet_) DatabaseError(Format("Field '%s' has no dataset", DisplayName().c_str()), this);
    dataSet_->SetFieldData(this, std::move(v));
}

double TField::AsFloat() const {
    Variant v = Value();
    return v.IsNull() ? 0.0 : v.AsFloat();
}

int64_t TField::AsInteger() const {
    Variant v = Value();
    return v.IsNull() ? 0 : v.AsInteger();
}

std::string TField::AsString() const {
    return Value().AsString();
}

void TField::SetAsString(const std::string& v) {
    SetText(v);
}

bool TField::AcceptsType(TFieldType) const {
    return true;
}

bool TField::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "FieldName")
        FieldName = value.text;
    else if (name == "DisplayLabel")
        DisplayLabel = value.text;
    else if (name == "DisplayWidth")
        DisplayWidth = static_cast<int>(value.integer);
    else if (name == "Size")
        Size = static_cast<int>(value.integer);
    else
        return TComponent::SetProperty(name, value);
    return true;
}

bool TField::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnChange") return AssignEvent(OnChange, method);
    return TComponent::SetEvent(name, method);
}

bool TField::SetParentComponent(TComponent* parent) {
    auto* ds = dynamic_cast<TDataSet*>(parent);
    if (!ds) return false;
    ds->AddPersistentField(this);
    return true;
}

// --- kinds

TSmallintField::TSmallintField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftSmallint;
    DisplayWidth = 6;
    Alignment = TAlignment::taRightJustify;
}
bool TSmallintField::AcceptsType(TFieldType t) const {
    return kindOf(t) == Kind::Integer;
}
Variant TSmallintField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    int64_t n = v.AsInteger();
    if (n < -32768 || n > 32767)
        DatabaseError(
            Format("%g is not a valid value for field '%s'. The allowed range is %g to %g",
                   static_cast<double>(n), DisplayName().c_str(), -32768.0, 32767.0));
    return Variant(static_cast<long long>(n));
}
void TSmallintField::SetText(const std::string& text) {
    setIntegerText(this, text);
}

TIntegerField::TIntegerField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftInteger;
    DisplayWidth = 11;
    Alignment = TAlignment::taRightJustify;
}
bool TIntegerField::AcceptsType(TFieldType t) const {
    return kindOf(t) == Kind::Integer;
}
Variant TIntegerField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    return Variant(static_cast<long long>(v.AsInteger()));
}
void TIntegerField::SetText(const std::string& text) {
    setIntegerText(this, text);
}

TWideStringField::TWideStringField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftWideString;
    Size = 20;
    DisplayWidth = 20;
}
bool TWideStringField::AcceptsType(TFieldType t) const {
    return kindOf(t) == Kind::Text;
}
Variant TWideStringField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    if (v.Type() == TVarType::Text) {
        size_t cut = cutPoint(v.TextRef(), Size);
        return cut == std::string::npos ? v : Variant(v.TextRef().substr(0, cut));
    }
    std::string text = v.AsString();
    size_t cut = cutPoint(text, Size);
    if (cut != std::string::npos) text.resize(cut);
    return Variant(std::move(text));
}
void TWideStringField::CoerceInPlace(Variant& v) const {
    // Text that fits stays where it is; anything else takes the copying rule.
    if (v.Type() == TVarType::Text && cutPoint(v.TextRef(), Size) == std::string::npos) return;
    v = Coerce(v);
}

TFloatField::TFloatField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftFloat;
    DisplayWidth = 10;
    Alignment = TAlignment::taRightJustify;
}
bool TFloatField::AcceptsType(TFieldType t) const {
    Kind k = kindOf(t);
    return k == Kind::Number;
}
Variant TFloatField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    if (v.Type() == TVarType::Text) {
        auto d = TextToFloat(v.AsString());
        if (!d)
            DatabaseError(Format("'%s' is not a valid floating point value for field '%s'",
                                 v.AsString().c_str(), DisplayName().c_str()));
        return Variant(*d);
    }
    return Variant(v.AsFloat());
}
std::string TFloatField::GetText() const {
    Variant v = Value();
    return v.IsNull() ? std::string() : FloatToStr(v.AsFloat());
}
void TFloatField::SetText(const std::string& text) {
    if (text.empty()) return Clear();
    auto d = TextToFloat(text);
    if (!d)
        DatabaseError(Format("'%s' is not a valid floating point value for field '%s'",
                             text.c_str(), DisplayName().c_str()));
    SetValue(Variant(*d));
}

TBCDField::TBCDField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftBCD;
    DisplayWidth = 10;
    Alignment = TAlignment::taRightJustify;
}
bool TBCDField::AcceptsType(TFieldType t) const {
    return kindOf(t) == Kind::Number;
}
Variant TBCDField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    return Variant::FromCurrency(v.AsCurrencyScaled());
}
void TBCDField::SetText(const std::string& text) {
    if (text.empty()) return Clear();
    auto d = TextToFloat(text);
    if (!d)
        DatabaseError(Format("'%s' is not a valid BCD value for field '%s'", text.c_str(),
                             DisplayName().c_str()));
    SetValue(Variant(*d));
}

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftDateTime;
    DisplayWidth = 18;
}
bool TDateTimeField::AcceptsType(TFieldType t) const {
    return kindOf(t) == Kind::DateTime;
}
Variant TDateTimeField::Coerce(const Variant& v) const {
    if (v.IsNull()) return v;
    if (v.Type() == TVarType::Text) {
        if (v.AsString().empty()) return Variant();
        auto d = StrToDateTime(v.AsString());
        if (!d) DatabaseError(Format("'%s' is not a valid date and time", v.AsString().c_str()));
        return Variant::FromDateTime(*d);
    }
    return Variant::FromDateTime(v.AsFloat());
}
std::string TDateTimeField::GetText() const {
    Variant v = Value();
    return v.IsNull() ? std::string() : DateTimeToStr(v.AsFloat());
}
void TDateTimeField::SetText(const std::string& text) {
    if (text.empty()) return Clear();
    SetValue(Variant(text));
}

TVariantField::TVariantField(TComponent* owner) : TField(owner) {
    dataType_ = TFieldType::ftVariant;
}

TField* CreateDefaultField(TDataSet* dataSet, const std::string& name, TFieldType type, int size) {
    TField* f = nullptr;
    switch (type) {
    case TFieldType::ftSmallint:
        f = new TSmallintField(dataSet);
        break;
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBoolean:
        f = new TIntegerField(dataSet);
        break;
    case TFieldType::ftFloat:
        f = new TFloatField(dataSet);
        break;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        f = new TBCDField(dataSet);
        break;
    case TFieldType::ftDateTime:
        f = new TDateTimeField(dataSet);
        break;
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo: {
        auto* s = new TWideStringField(dataSet);
        s->Size = size > 0 ? size : 0; // 0: no limit (long text)
        s->DisplayWidth = size > 0 && size < 64 ? size : 64;
        f = s;
        break;
    }
    default:
        f = new TVariantField(dataSet);
        break;
    }
    f->FieldName = name;
    return f;
}

void RegisterDbClasses() {
    RegisterClass("TSmallintField", [](TComponent* o) { return new TSmallintField(o); });
    RegisterClass("TIntegerField", [](TComponent* o) { return new TIntegerField(o); });
    RegisterClass("TWideStringField", [](TComponent* o) { return new TWideStringField(o); });
    RegisterClass("TFloatField", [](TComponent* o) { return new TFloatField(o); });
    RegisterClass("TBCDField", [](TComponent* o) { return new TBCDField(o); });
    RegisterClass("TDateTimeField", [](TComponent* o) { return new TDateTimeField(o); });
    RegisterClass("TDataSource", [](TComponent* o) { return new TDataSource(o); });
}

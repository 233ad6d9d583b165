#include "DataSource.h"
#include "Exception.h"
#include "MemoryDataSet.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

namespace {
// The stock-take row's kinds of field over a store with matching columns.
struct Fixture : ::testing::Test {
    TComponent owner{nullptr};
    TMemoryDataSet* ds = new TMemoryDataSet(&owner);
    TSmallintField* no = new TSmallintField(&owner);
    TWideStringField* barcode = new TWideStringField(&owner);
    TFloatField* count = new TFloatField(&owner);
    TDateTimeField* when = new TDateTimeField(&owner);

    void SetUp() override {
        ds->Name = "ADOQuery1";
        no->FieldName = "序号";
        barcode->FieldName = "条形码";
        count->FieldName = "盘点数量";
        when->FieldName = "时间";
        for (TField* f : std::initializer_list<TField*>{no, barcode, count, when})
            f->SetParentComponent(ds);
        ds->columns = {{"序号", TFieldType::ftInteger, 0},
                       {"条形码", TFieldType::ftWideString, 40},
                       {"盘点数量", TFieldType::ftFloat, 0},
                       {"时间", TFieldType::ftDateTime, 0}};
        ds->AddRow({Variant(1), Variant("6901"), Variant(), Variant()});
        ds->Open();
        ds->Edit();
    }
};

} // namespace

TEST_F(Fixture, TextIsCutToTheFieldSizeInCharacters) {
    barcode->SetValue(Variant("1234567890123456789012345"));
    EXPECT_EQ(barcode->AsString(), "12345678901234567890");
    barcode->SetValue(Variant("条形码条形码条形码条形码条形码条形码条形码"));
    EXPECT_EQ(barcode->AsString(), "条形码条形码条形码条形码条形码条形码条形");
}

TEST_F(Fixture, SmallintRefusesValuesOutsideItsRange) {
    no->SetValue(Variant(32767));
    no->SetValue(Variant(-32768));
    EXPECT_EQ(ErrorOf([&] { no->SetValue(Variant(32768)); }),
              "32768 is not a valid value for field '序号'. The allowed range is -32768 to 32767");
    EXPECT_EQ(no->AsInteger(), -32768); // the refused value was not stored
}

TEST_F(Fixture, FloatTextRules) {
    count->SetText("1e1");
    EXPECT_EQ(count->AsFloat(), 10);
    EXPECT_EQ(count->GetText(), "10");
    count->SetText("");
    EXPECT_TRUE(count->IsNull());
    EXPECT_EQ(count->AsFloat(), 0); // empty reads as 0
    EXPECT_EQ(count->GetText(), "");
    EXPECT_EQ(ErrorOf([&] { count->SetText("1-"); }),
              "'1-' is not a valid floating point value for field '盘点数量'");
}

TEST_F(Fixture, OnChangeFiresOnEveryWriteAlsoOfAnEqualValue) {
    int calls = 0;
    count->OnChange = [&](TField* f) {
        EXPECT_EQ(f, count);
        ++calls;
    };
    count->SetAsFloat(3);
    count->SetAsFloat(3);
    count->SetText("");
    EXPECT_EQ(calls, 3);
}

TEST_F(Fixture, DateTimeText) {
    when->SetText("2026-01-05 08:09:00");
    EXPECT_EQ(when->GetText(), "2026-01-05 08:09:00");
    EXPECT_NEAR(when->AsFloat(), 46027 + (8 * 60 + 9) / 1440.0, 1e-9);
}

TEST(FieldBinding, PersistentFieldsBindByNameAndKind) {
    struct Case {
        TFieldType column;
        const char* name;
        std::string error;
    } cases[] = {
        {TFieldType::ftFloat, "盘点数量", ""},
        {TFieldType::ftBCD, "盘点数量", ""},
        {TFieldType::ftWideString, "盘点数量",
         "ADOQuery1: Type mismatch for field '盘点数量', expecting: Float actual: WideString"},
        {TFieldType::ftFloat, "其他", "ADOQuery1: Field '盘点数量' not found"},
    };
    for (auto& c : cases) {
        TComponent owner(nullptr);
        auto* ds = new TMemoryDataSet(&owner);
        ds->Name = "ADOQuery1";
        auto* f = new TFloatField(&owner);
        f->FieldName = "盘点数量";
        f->SetParentComponent(ds);
        ds->columns = {{c.name, c.column, 0}, {"extra", TFieldType::ftInteger, 0}};
        EXPECT_EQ(ErrorOf([&] { ds->Open(); }), c.error);
        EXPECT_EQ(ds->Active(), c.error.empty());
        if (ds->Active()) {
            EXPECT_EQ(ds->FieldCount(), 1); // other columns are not part of it
        }
    }
}

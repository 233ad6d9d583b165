#include "DataSource.h"
#include "Exception.h"
#include "MemoryDataSet.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

namespace {
// A data set of (barcode, book, count) rows with default fields.
struct Rows : ::testing::Test {
    TComponent owner{nullptr};
    TMemoryDataSet* ds = new TMemoryDataSet(&owner);

    void Make(std::vector<std::vector<Variant>> rows) {
        ds->Name = "ADOQuery1";
        ds->columns = {{"条形码", TFieldType::ftWideString, 20},
                       {"库存数量", TFieldType::ftFloat, 0},
                       {"盘点数量", TFieldType::ftFloat, 0}};
        for (auto& r : rows)
            ds->AddRow(r);
        ds->Open();
    }
    std::string Barcode() { return ds->FieldValues["条形码"].operator Variant().AsString(); }
    std::vector<std::string> Order() {
        std::vector<std::string> out;
        for (int i = 0; i < ds->RowCount(); ++i) {
            TDataSet::ActiveRecordGuard g(ds, i);
            out.push_back(Barcode());
        }
        return out;
    }
};

// A control with a pending text, as a data-aware edit holds one.
struct PendingText : TFieldDataLink {
    std::string text;
    PendingText() {
        OnUpdateData = [this] { Field()->SetText(text); };
    }
};
} // namespace

TEST_F(Rows, ClosedDataSetRefusesOperationsWithItsName) {
    Make({});
    ds->Close();
    const std::string closed = "ADOQuery1: Cannot perform this operation on a closed dataset";
    std::vector<std::function<void()>> ops = {
        [&] { ds->Edit(); },
        [&] { ds->First(); },
        [&] { ds->Next(); },
        [&] { ds->Post(); },
        [&] { ds->Append(); },
        [&] { (void)ds->RecordCount(); },
        [&] { ds->Locate("条形码", Variant("1"), TLocateOptions() << loPartialKey); }};
    for (auto& op : ops)
        EXPECT_EQ(ErrorOf(op), closed);
    ds->Close(); // closing a closed data set does nothing
}

TEST_F(Rows, StateTransitions) {
    Make({{Variant("a"), Variant(1.0), Variant()}, {Variant("b"), Variant(2.0), Variant()}});
    // Edit, written, settled by First: posted.
    ds->Next();
    ds->Edit();
    EXPECT_EQ(ds->State(), dsEdit);
    ds->FieldByName("盘点数量")->SetAsFloat(5);
    ds->First();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->stored[1].Values[2].AsFloat(), 5);
    EXPECT_EQ(ds->updates, 1);
    // Edit, nothing written, settled by Locate: cancelled, nothing stored.
    ds->Edit();
    EXPECT_TRUE(ds->Locate("条形码", Variant("b"), TLocateOptions() << loPartialKey));
    EXPECT_EQ(ds->updates, 1);
    // Append then Append: the filled row is posted, the blank one dropped by First.
    ds->Append();
    ds->FieldByName("条形码")->SetAsString("c");
    ds->Append();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->inserts, 1);
    ds->First();
    EXPECT_EQ(ds->inserts, 1);
    EXPECT_EQ(ds->RecordCount(), 3);
    // Close drops a written row without posting it.
    ds->Edit();
    ds->FieldByName("盘点数量")->SetAsFloat(9);
    ds->Close();
    EXPECT_TRUE(ds->stored[0].Values[2].IsNull());
    EXPECT_EQ(ds->updates, 1);
}

TEST_F(Rows, EditOnAnEmptyDataSetInserts) {
    Make({});
    ds->Edit();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Cancel();
    EXPECT_EQ(ds->RowCount(), 0);
    EXPECT_TRUE(ds->Eof());
}

TEST_F(Rows, PostWritesPendingControlTextAndRefusalKeepsEditMode) {
    Make({{Variant("a"), Variant(10.0), Variant()}});
    TDataSource src(nullptr);
    src.SetDataSet(ds);
    PendingText edit;
    edit.FieldName = "盘点数量";
    edit.SetDataSource(&src);
    ds->Edit();
    edit.text = "-2";
    edit.Modified = true;
    ds->failWrites = true;
    EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "store refused the row");
    EXPECT_EQ(ds->State(), dsEdit);
    ds->failWrites = false;
    ds->Post();
    EXPECT_EQ(ds->stored[0].Values[2].AsFloat(), -2);
    // Post in browse mode is refused.
    EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "ADOQuery1: Dataset not in edit or insert mode");
    edit.SetDataSource(nullptr);
}

TEST_F(Rows, LocateFindsThePrefixInBarcodeOrderWhateverTheSort) {
    Make({{Variant("6901234"), Variant(1.0), Variant()},
          {Variant("690"), Variant(2.0), Variant()},
          {Variant("69012"), Variant(3.0), Variant()},
          {Variant(""), Variant(4.0), Variant()},
          {Variant("a'*%_?"), Variant(5.0), Variant()},
          {Variant("69012"), Variant(6.0), Variant()},
          {Variant("ABC"), Variant(7.0), Variant()}});
    ds->SortBy("库存数量", true); // the grid's order must not matter
    struct Case {
        const char* text;
        double book; // identifies the row found; 0 = not found
    } cases[] = {
        {"690", 2},                           // the full barcode before the longer ones it begins
        {"6901", 3},                          // first in barcode order; ties in table order
        {"69012", 3},  {"", 4},               // only an empty barcode matches the empty text
        {"a'*%_?", 5},                        // quote and pattern characters are ordinary
        {"a'", 5},     {"a%", 0}, {"abc", 0}, // case matters
        {"690 ", 0},                          // a trailing blank belongs to the text
        {"7", 0},
    };
    for (auto& c : cases) {
        ds->First();
        bool found = ds->Locate("条形码", Variant(c.text), TLocateOptions() << loPartialKey);
        EXPECT_EQ(found, c.book != 0) << c.text;
        if (found) {
            EXPECT_EQ(ds->FieldByName("库存数量")->AsFloat(), c.book) << c.text;
        } else {
            EXPECT_EQ(ds->RecNo(), 1) << c.text; // not found: the current row stays
        }
    }
    EXPECT_FALSE(ds->Locate("nosuchfield", Variant("6"), TLocateOptions() << loPartialKey));
}

TEST_F(Rows, LocateSeesABarcodeChangedSinceTheFirstSearch) {
    Make({{Variant("111"), Variant(1.0), Variant()}, {Variant("222"), Variant(2.0), Variant()}});
    EXPECT_TRUE(ds->Locate("条形码", Variant("222"), TLocateOptions() << loPartialKey));
    ds->Edit();
    ds->FieldByName("条形码")->SetAsString("333");
    ds->Post();
    EXPECT_FALSE(ds->Locate("条形码", Variant("222"), TLocateOptions() << loPartialKey));
    EXPECT_TRUE(ds->Locate("条形码", Variant("333"), TLocateOptions() << loPartialKey));
}

TEST_F(Rows, SortIsStableKeepsTheCurrentRowAndEndsAtClose) {
    Make({{Variant("b"), Variant(2.0), Variant()},
          {Variant(), Variant(1.0), Variant()},
          {Variant("a"), Variant(2.0), Variant()},
          {Variant("c"), Variant(3.0), Variant()}});
    ds->Last(); // "c"
    ds->SortBy("条形码", false);
    EXPECT_EQ(Order(), (std::vector<std::string>{"", "a", "b", "c"}));
    EXPECT_EQ(Barcode(), "c");
    ds->SortBy("条形码", true);
    EXPECT_EQ(Order(), (std::vector<std::string>{"c", "b", "a", ""})); // empty last descending
    ds->SortBy("库存数量", false);
    EXPECT_EQ(Order(),
              (std::vector<std::string>{"", "b", "a", "c"})); // equal values in table order
    ds->Close();
    ds->Open();
    EXPECT_EQ(Order(), (std::vector<std::string>{"b", "", "a", "c"}));
}

TEST_F(Rows, SortWhileEditingKeepsEditModeAndDropsUnpostedValues) {
    Make({{Variant("b"), Variant(2.0), Variant(7.0)}, {Variant("a"), Variant(1.0), Variant()}});
    ds->Edit();
    ds->FieldByName("盘点数量")->SetAsFloat(99);
    ds->SortBy("条形码", false);
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(Barcode(), "b");
    EXPECT_EQ(ds->FieldByName("盘点数量")->AsFloat(), 7);
    ds->Post();
    EXPECT_EQ(ds->updates, 0);
}

TEST_F(Rows, NavigationEndsAndCounts) {
    Make({{Variant("a"), Variant(1.0), Variant()}, {Variant("b"), Variant(2.0), Variant()}});
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    ds->Next();
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 2);
    int visited = 0;
    for (ds->First(); !ds->Eof(); ds->Next())
        ++visited;
    EXPECT_EQ(visited, 2);
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->stored.size(), 1u);
}

TEST_F(Rows, FieldsAreFoundByNameWhateverTheOrderAndAfterTheyChange) {
    Make({{Variant("1"), Variant(2.0), Variant()}});
    const char* names[] = {"条形码", "库存数量", "盘点数量"};
    // Asked for over and over, in changing orders, from literals and from built strings.
    for (int round = 0; round < 4; ++round)
        for (int k = 0; k < 3; ++k) {
            int i = round % 2 ? 2 - k : (k * 2 + round) % 3;
            EXPECT_EQ(ds->FindField(names[i]), ds->Fields()[i]);
            EXPECT_EQ(ds->FindField(std::string(names[i])), ds->Fields()[i]);
        }
    ds->Fields()[0]->FieldName = "Barcode";
    EXPECT_EQ(ds->FindField("BARCODE"), ds->Fields()[0]); // ASCII letters in either case
    EXPECT_EQ(ds->FindField(names[0]), nullptr);          // a renamed field is not found
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName(names[0]); }), "ADOQuery1: Field '条形码' not found");
    // Reopening makes new fields: a lookup gives the new ones.
    ds->Close();
    ds->Open();
    EXPECT_EQ(ds->FindField(names[0]), ds->Fields()[0]);
    EXPECT_EQ(ds->FindField(names[2]), ds->Fields()[2]);
    EXPECT_EQ(ds->FindField("Barcode"), nullptr);
}

#include "ADOQuery.h"
#include "ConnectionString.h"
#include "Exception.h"
#include "TempFolder.h"
#include "Workbook.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

namespace {
struct Sheet : ::testing::Test {
    TempFolder dir;
    TComponent owner{nullptr};
    std::string book;
    void SetUp() override {
        book = dir / "库存 a;b.xls";
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/PDtemplet", book);
    }
    TADOQuery* SheetQuery(const std::string& path) {
        auto* q = new TADOQuery(&owner);
        q->ConnectionString =
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + QuoteConnectionValue(path) +
            ";Extended Properties=Excel 8.0;Persist Security Info=False";
        q->SQL()->Add("select * from [Sheet1$]");
        return q;
    }
};
} // namespace

TEST_F(Sheet, RowsGoUnderTheHeadingsByNameAndReachTheFileAtClose) {
    TADOQuery* q = SheetQuery(book);
    q->Open();
    EXPECT_EQ(q->FieldCount(), 14);
    EXPECT_TRUE(q->Eof());
    q->Edit(); // no rows below the headings: a new row
    q->FieldValues["条形码"] = Variant("00123");
    q->FieldValues["库存数量"] = Variant(3.5);
    q->FieldValues["时间"] = Variant();
    q->Insert();
    q->FieldValues["条形码"] = Variant("6901");
    q->Post();
    EXPECT_EQ(ErrorOf([&] { q->Edit(), q->FieldValues["没有"] = Variant(1); }),
              "Field '没有' not found");
    q->Cancel();
    q->Close();
    xls::Workbook wb = xls::Workbook::Load(book);
    xls::Sheet* s = wb.FindSheet("Sheet1");
    ASSERT_NE(s, nullptr);
    int barcodeCol = -1, bookCol = -1;
    for (int c = 0; c < s->ColumnCount(); ++c) {
        if (s->GetCell(0, c).text == "条形码") barcodeCol = c;
        if (s->GetCell(0, c).text == "库存数量") bookCol = c;
    }
    ASSERT_GE(barcodeCol, 0);
    EXPECT_EQ(s->RowCount(), 3);
    EXPECT_EQ(s->GetCell(1, barcodeCol).kind, xls::Cell::Kind::Text);
    EXPECT_EQ(s->GetCell(1, barcodeCol).text, "00123");
    EXPECT_EQ(s->GetCell(1, bookCol).number, 3.5);
    EXPECT_EQ(s->GetCell(2, barcodeCol).text, "6901");
}

TEST_F(Sheet, MissingFileOrSheet) {
    EXPECT_EQ(ErrorOf([&] { SheetQuery(dir / "none.xls")->Open(); }),
              "Could not find file '" + dir / "none.xls" + "'.");
    TADOQuery* q = SheetQuery(book);
    q->SQL()->Clear();
    q->SQL()->Add("select * from [Sheet9$]");
    EXPECT_EQ(ErrorOf([&] { q->Open(); }), "The workbook has no sheet 'Sheet9'.");
}

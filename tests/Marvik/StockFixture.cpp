#include "StockFixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <sqlite3.h>

namespace {
std::string jsonValue(const std::string& literal) {
    return literal == "null" ? "null" : literal;
}
} // namespace

std::string StockFixture::Catalogs(const std::string& accset,
                                   const std::vector<Warehouse>& warehouses,
                                   const std::vector<std::string>& others) {
    std::string accsets = "[" + JsonText(accset);
    for (auto& o : others)
        accsets += "," + JsonText(o);
    accsets += "]";
    std::string stores, onhand, goods, units;
    int goodsid = 0;
    for (auto& w : warehouses) {
        stores += std::string(stores.empty() ? "" : ",") + "[" + std::to_string(w.storeid) + "," +
                  JsonText(w.name) + "]";
        for (auto& it : w.items) {
            ++goodsid;
            std::string id = std::to_string(goodsid);
            onhand += std::string(onhand.empty() ? "" : ",") + "[" + std::to_string(w.storeid) +
                      "," + id + "," + jsonValue(it.onhand) + "]";
            goods += std::string(goods.empty() ? "" : ",") + "[" + id + "," + JsonText(it.code) +
                     "," + JsonText(it.name) + "," + JsonText(it.specs) + "," + JsonText(it.unit) +
                     "," + jsonValue(it.aprice) + "]";
            for (auto& b : it.barcodes)
                units += std::string(units.empty() ? "" : ",") + "[" + id + "," + JsonText(b) + "]";
        }
    }
    return R"J({"accsets": )J" + accsets + R"J(, "catalogs": {)J" + JsonText("QV11201N_" + accset) +
           R"J(: {"tables": {
        "store": {"columns": [["storeid", "INT"], ["name", "NVARCHAR(50)"]], "rows": [)J" +
           stores + R"J(]},
        "onhand": {"columns": [["storeid", "INT"], ["goodsid", "INT"], ["onhand", "DECIMAL(18,4)"]], "rows": [)J" +
           onhand + R"J(]},
        "goods": {"columns": [["goodsid", "INT"], ["code", "VARCHAR(20)"], ["name", "NVARCHAR(100)"],
                  ["specs", "NVARCHAR(100)"], ["unit", "NVARCHAR(20)"], ["aprice", "MONEY"]], "rows": [)J" +
           goods + R"J(]},
        "goodsunit": {"columns": [["goodsid", "INT"], ["barcode", "VARCHAR(40)"]], "rows": [)J" +
           units + R"J(]}
    }}}})J";
}

void StockFixture::StartConnected(const std::string& catalogsJson) {
    server = std::make_unique<TdsTestServer>(catalogsJson);
    MakePdtable();
    StartForm();
    Form1->Edit2->Text = server->Address();
    Form1->Edit3->Text = server->User();
    Form1->MaskEdit1->Text = server->Password();
    Click(Form1->SpeedButton1);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    ASSERT_TRUE(Form1->ComboBox1->Enabled());
}

void StockFixture::Pick(TComboBox* box, int index) {
    auto* combo = qobject_cast<QComboBox*>(box->Widget());
    ASSERT_NE(combo, nullptr);
    box->SetDroppedDown(true);
    Settle();
    QAbstractItemView* view = combo->view();
    QRect r = view->visualRect(view->model()->index(index, 0));
    ASSERT_TRUE(r.isValid()) << "no entry " << index;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    Settle();
}

void StockFixture::Scan(const std::string& barcode) {
    Type(Form1->Edit1, QString::fromStdString(barcode));
    Key(Form1->Edit1, Qt::Key_Return);
}

void StockFixture::Count(const std::string& quantity) {
    Type(Form1->DBEdit1, QString::fromStdString(quantity));
    Key(Form1->DBEdit1, Qt::Key_Return);
}

std::vector<std::string> StockFixture::Table(const std::string& columns) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "pdtable").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string sql = "select " + columns + " from 分仓库存表 order by rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (c) row += "|";
                const unsigned char* t = sqlite3_column_text(st, c);
                row += t ? reinterpret_cast<const char*>(t) : "";
            }
            out.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

#pragma once
// An accounting server with account sets and warehouses, and the window connected to it.
#include "FormFixture.h"
#include "TdsServer.h"

#include <memory>
#include <string>
#include <vector>

// One stock record of a warehouse: a goods item, its barcodes and its quantity on hand.
struct StockItem {
    std::string code, name, specs, unit;
    std::string onhand; // SQL literal: "3", "0", "-5"
    std::string aprice; // SQL literal: "1.1" or "null"
    std::vector<std::string> barcodes;
};

struct Warehouse {
    int storeid;
    std::string name;
    std::vector<StockItem> items;
};

class StockFixture : public FormFixture {
protected:
    // The catalogs JSON for one account set named `accset` with these warehouses
    // (quantities as DECIMAL(18,4), prices as MONEY), listed in ACCSET with `others`.
    static std::string Catalogs(const std::string& accset, const std::vector<Warehouse>& warehouses,
                                const std::vector<std::string>& others = {});
    // Starts the server and the window, then connects.
    void StartConnected(const std::string& catalogsJson);
    // Picks an entry of a choice box with the mouse, from its dropped list.
    static void Pick(TComboBox* box, int index);
    // Connects, picks the account set and then the warehouse at these list positions.
    void ChooseAccountSet(int index) { Pick(Form1->ComboBox1, index); }
    void ChooseWarehouse(int index) { Pick(Form1->ComboBox2, index); }
    // Scans a barcode into the barcode edit and ends it with Enter; then a count.
    void Scan(const std::string& barcode);
    void Count(const std::string& quantity);
    // The rows of the local table, one text per row: "序号|条形码|库存数量|盘点数量|差额".
    std::vector<std::string>
    Table(const std::string& columns = "序号,条形码,库存数量,盘点数量,差额");
    std::string LastDialog() const { return dialogs.empty() ? "" : dialogs.back().text; }

    std::unique_ptr<TdsTestServer> server;
};

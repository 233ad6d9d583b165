// The workbook driver: a worksheet of an Excel 97-2003 file as a table whose
// columns are named by the sheet's first row. Rows are kept in memory and the
// file is written once, when the connection closes.
#include "ConnectionString.h"
#include "Exception.h"
#include "Provider.h"
#include "Workbook.h"

#include <map>
#include <regex>
#include <sys/stat.h>

namespace {
Variant toVariant(const xls::Cell& c) {
    switch (c.kind) {
    case xls::Cell::Kind::Empty:
        return Variant();
    case xls::Cell::Kind::Number:
        return Variant(c.number);
    case xls::Cell::Kind::Text:
        return Variant(c.text);
    case xls::Cell::Kind::DateTime:
        return Variant::FromDateTime(c.number);
    case xls::Cell::Kind::Boolean:
        return Variant(c.number != 0);
    case xls::Cell::Kind::Error:
        return Variant();
    }
    return Variant();
}

// A value as the sheet takes it; text stays in the Variant it came from.
struct CellValue {
    int col = 0;
    xls::Cell::Kind kind = xls::Cell::Kind::Empty;
    double number = 0;
    const Variant* text = nullptr; // the value whose text the cell takes
};

void toCell(const Variant& v, CellValue& c) {
    c.number = 0;
    c.text = nullptr;
    switch (v.Type()) {
    case TVarType::Null:
        c.kind = xls::Cell::Kind::Empty;
        break;
    case TVarType::Text:
        c.kind = xls::Cell::Kind::Text;
        c.text = &v;
        break;
    case TVarType::DateTime:
        c.kind = xls::Cell::Kind::DateTime;
        c.number = v.AsDateTime();
        break;
    case TVarType::Boolean:
        c.kind = xls::Cell::Kind::Boolean;
        c.number = v.AsBoolean() ? 1.0 : 0.0;
        break;
    default:
        c.kind = xls::Cell::Kind::Number;
        c.number = v.AsFloat();
        break;
    }
}

std::string headingText(const xls::Cell& c) {
    if (c.kind == xls::Cell::Kind::Text) return c.text;
    if (c.kind == xls::Cell::Kind::Number) return Variant(c.number).AsString();
    return "";
}

class WorkbookProvider : public TProvider {
public:
    explicit WorkbookProvider(std::string path) : path_(std::move(path)) {
        struct stat sb;
        if (stat(path_.c_str(), &sb) != 0)
            throw EDatabaseError("Could not find file '" + path_ + "'.");
        try {
            book_ = std::make_unique<xls::Workbook>(xls::Workbook::Load(path_));
        } catch (const xls::Error& e) {
            throw EDatabaseError("External table is not in the expected format: " +
                                 std::string(e.what()));
        }
    }

    TProviderResult Query(const std::string& sql, const std::vector<Variant>&) override {
        static const std::regex table(R"(^\s*select\s+\*\s+from\s+\[(.+)\$\]\s*$)",
                                      std::regex::icase);
        std::smatch m;
        if (!std::regex_match(sql, m, table))
            throw EDatabaseError(
                "The workbook driver reads whole sheets only: select * from [Sheet$]");
        std::string name = m[1].str();
        sheet_ = book_->FindSheet(name);
        if (!sheet_) throw EDatabaseError("The workbook has no sheet '" + name + "'.");
        TProviderResult result;
        columnOf_.clear();
        lastColumns_.clear();
        lastAt_.clear();
        int cols = sheet_->ColumnCount();
        for (int c = 0; c < cols; ++c) {
            std::string h = headingText(sheet_->GetCell(0, c));
            if (h.empty() || columnOf_.count(h)) continue;
            columnOf_[h] = c;
            result.Columns.push_back({h, TFieldType::ftVariant, 0});
        }
        std::vector<int> order;
        for (auto& col : result.Columns)
            order.push_back(columnOf_[col.Name]);
        int rows = sheet_->RowCount();
        for (int r = 1; r < rows; ++r) {
            std::vector<Variant> values;
            values.reserve(order.size());
            for (int c : order)
                values.push_back(toVariant(sheet_->GetCell(r, c)));
            result.Rows.push_back(std::move(values));
            result.RowIds.push_back(r);
        }
        nextRow_ = rows < 1 ? 1 : rows;
        result.Updatable = true;
        result.BaseTable = name;
        return result;
    }

    int64_t Execute(const std::string&, const std::vector<Variant>&) override {
        throw EDatabaseError("The workbook driver runs no statements but select * from [Sheet$]");
    }

    int64_t InsertRow(const std::string&, const std::vector<std::string>& columns,
                      const std::vector<Variant>& values) override {
        int row = nextRow_;
        Write(row, columns, values);
        ++nextRow_;
        return row;
    }

    void UpdateRow(const std::string&, int64_t rowId, const std::vector<std::string>& columns,
                   const std::vector<Variant>& values) override {
        Write(static_cast<int>(rowId), columns, values);
    }

    void DeleteRow(const std::string&, int64_t) override {
        throw EDatabaseError("Deleting data in a linked table is not supported by this ISAM.");
    }

    void BeginTrans() override {}
    void CommitTrans() override {}
    void RollbackTrans() override {}

    void Close() override {
        if (!dirty_) return;
        dirty_ = false;
        try {
            book_->Save(path_);
        } catch (const xls::Error& e) {
            throw EDatabaseError("Cannot write the workbook '" + path_ + "': " + e.what());
        }
    }

private:
    void Write(int row, const std::vector<std::string>& columns,
               const std::vector<Variant>& values) {
        if (!sheet_) throw EDatabaseError("No sheet is open.");
        // Check the whole row before changing a cell of it: a refused row leaves nothing behind.
        // The columns of a row are looked up once for all rows written under the same names.
        if (columns != lastColumns_) {
            std::vector<int> at;
            at.reserve(columns.size());
            for (const std::string& name : columns) {
                auto it = columnOf_.find(name);
                if (it == columnOf_.end())
                    throw EDatabaseError(Format("Field '%s' not found", name.c_str()));
                at.push_back(it->second);
            }
            lastColumns_ = columns;
            lastAt_ = std::move(at);
        }
        std::vector<CellValue>& cells = cells_;
        cells.resize(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            cells[i].col = lastAt_[i];
            toCell(values[i], cells[i]);
        }
        if (row > 65535)
            throw EDatabaseError("The sheet is full: a worksheet holds at most 65,536 rows.");
        for (const CellValue& cell : cells)
            if (cell.text && cell.text->TextRef().size() > 32767) {
                std::string_view text = cell.text->TextRef();
                // Count UTF-16 units the way the sheet does before refusing.
                size_t units = 0;
                for (size_t k = 0; k < text.size();) {
                    unsigned char b = text[k];
                    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
                    units += len == 4 ? 2 : 1;
                    k += len;
                }
                if (units > 32767)
                    throw EDatabaseError("A cell holds at most 32,767 characters of text.");
            }
        try {
            for (const CellValue& cell : cells) {
                if (cell.text) {
                    sheet_->SetText(row, cell.col, cell.text->TextRef());
                } else {
                    xls::Cell c;
                    c.kind = cell.kind;
                    c.number = cell.number;
                    sheet_->SetCell(row, cell.col, c);
                }
            }
        } catch (const xls::Error& e) {
            throw EDatabaseError(e.what());
        }
        dirty_ = true;
    }

    std::string path_;
    std::unique_ptr<xls::Workbook> book_;
    xls::Sheet* sheet_ = nullptr;
    std::map<std::string, int> columnOf_;
    std::vector<std::string> lastColumns_; // the names of the last row written
    std::vector<int> lastAt_;              // and their sheet columns
    std::vector<CellValue> cells_;         // the row being written, reused from row to row
    int nextRow_ = 1;
    bool dirty_ = false;
};
} // namespace

std::unique_ptr<TProvider> OpenWorkbookProvider(const TConnectionString& properties) {
    return std::make_unique<WorkbookProvider>(properties.GetOr("Data Source", ""));
}

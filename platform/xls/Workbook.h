#pragma once
// Reads an Excel 97-2003 (BIFF8) workbook held in a compound file, lets cells of
// its worksheets be read and set, and writes the whole file back. Everything not
// touched (other streams, other sheets, other records) is kept as it was.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

class Error : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct Cell {
    enum class Kind { Empty, Number, Text, DateTime, Boolean, Error };
    Kind kind = Kind::Empty;
    double number = 0; // Number; DateTime as the serial (days since 1899-12-30); Boolean 0/1;
                       // Error the cell's error code
    std::string text;  // Text, UTF-8

    static Cell Num(double v) { return Cell{Kind::Number, v, {}}; }
    static Cell Str(std::string v) { return Cell{Kind::Text, 0, std::move(v)}; }
    static Cell Date(double serial) { return Cell{Kind::DateTime, serial, {}}; }
};

namespace detail {
struct SheetImpl;
struct WorkbookImpl;
} // namespace detail

class Sheet {
public:
    ~Sheet();
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    const std::string& Name() const;
    // 1 + index of the last row holding any cell (0 when empty); likewise for columns.
    int RowCount() const;
    int ColumnCount() const;
    // 0-based; Empty outside the used range.
    Cell GetCell(int row, int col) const;
    // Empty removes the cell. Throws Error for a row above 65535, a column above 255,
    // a negative index, text over 32767 UTF-16 units or text that is not UTF-8.
    void SetCell(int row, int col, const Cell& value);
    // SetCell with Text, without building a Cell around text held elsewhere.
    void SetText(int row, int col, std::string_view utf8);

private:
    friend struct detail::WorkbookImpl;
    explicit Sheet(detail::SheetImpl* impl) : impl_(impl) {}
    detail::SheetImpl* impl_; // owned by the workbook
};

class Workbook {
public:
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // Throw Error for a missing file, a file that is not a compound file, one without a
    // Workbook stream, BIFF older than 8, an encrypted workbook or any malformed structure.
    static Workbook Load(const std::string& path);
    static Workbook FromBytes(std::vector<uint8_t> bytes);

    // Worksheet by exact name, nullptr when there is none. The pointer lives as long as
    // the workbook.
    Sheet* FindSheet(std::string_view name);
    std::vector<std::string> SheetNames() const;

    std::vector<uint8_t> ToBytes() const;
    // Writes a temporary file beside `path`, syncs it and renames it over `path`, so the
    // name never holds a half-written file. Throws Error (with the system's reason).
    void Save(const std::string& path) const;

private:
    Workbook();
    std::unique_ptr<detail::WorkbookImpl> impl_;
};

} // namespace xls

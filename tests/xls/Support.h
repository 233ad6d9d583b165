#pragma once
// Shared helpers for the workbook tests: temporary folders, the external checker,
// expected rows as JSON and surgery on the streams of a compound file.
#include "Workbook.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xlstest {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<xls::Cell>>;

std::string SourcePath(const std::string& relative); // relative to the repository root
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

struct Check {
    std::string templatePath;                         // "" skips the container checks
    std::vector<std::pair<std::string, Rows>> sheets; // expected values by sheet
    std::vector<std::string> sameSheets;              // kept byte for byte
    bool libreOffice = false;
};
// Runs tests/xls/check_workbook.py under /usr/bin/python3; returns its complaints
// ("" when the workbook passed).
std::string RunChecker(const std::string& workbook, const Check& check, const TempDir& tmp);

// The expected sheet after writing `rows` under the headings in row 0.
Rows HeadingRow(const std::vector<std::string>& headings);

// Rewrites one stream of a compound file through `edit`.
Bytes EditStream(const Bytes& file, const std::u16string& stream,
                 const std::function<void(Bytes&)>& edit);
// Offset of the header of the n-th record of `type` in a BIFF stream, or SIZE_MAX.
size_t FindRecord(const Bytes& stream, uint16_t type, int nth = 0);

} // namespace xlstest

// Feeds arbitrary bytes to the workbook reader, and whatever it accepts through the
// writer and back: a few cells set, serialised, loaded again.
#include "Workbook.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto wb = xls::Workbook::FromBytes(std::vector<uint8_t>(data, data + size));
        for (const auto& name : wb.SheetNames()) {
            xls::Sheet* s = wb.FindSheet(name);
            if (!s) continue;
            for (int c = 0; c < s->ColumnCount() && c < 20; ++c)
                (void)s->GetCell(0, c);
            s->SetCell(1, 0, xls::Cell::Str("00123"));
            s->SetCell(1, 1, xls::Cell::Num(2.5));
            s->SetCell(2, 3, xls::Cell::Date(45000.5));
            s->SetCell(0, 0, xls::Cell{});
        }
        auto again = xls::Workbook::FromBytes(wb.ToBytes());
        for (const auto& name : again.SheetNames())
            if (xls::Sheet* s = again.FindSheet(name)) (void)s->GetCell(1, 0);
    } catch (const xls::Error&) {
    }
    return 0;
}

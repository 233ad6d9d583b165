// Painting the grid and catching up with an import, at 32,767 rows of the stock table.
// Target: one full screen painted in at most 5 ms (median), handler included.
#include "DBGrids.h"
#include "DataSource.h"
#include "MemoryDataSet.h"

#include <QApplication>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr int kRows = 32767;

std::string Numbered(const char* prefix, long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

struct Table {
    std::unique_ptr<TComponent> root = std::make_unique<TComponent>(nullptr);
    TMemoryDataSet* ds = new TMemoryDataSet(root.get());
    TDataSource* source = new TDataSource(root.get());
    TDBGrid* grid = new TDBGrid(root.get());

    explicit Table(int rows) {
        ds->columns = {
            {"序号", TFieldType::ftSmallint, 0},        {"仓库名称", TFieldType::ftWideString, 20},
            {"货品编码", TFieldType::ftWideString, 10}, {"条形码", TFieldType::ftWideString, 20},
            {"货品名称", TFieldType::ftWideString, 50}, {"规格", TFieldType::ftWideString, 50},
            {"计量单位", TFieldType::ftWideString, 10}, {"库存数量", TFieldType::ftFloat, 0},
            {"单价", TFieldType::ftFloat, 0},           {"金额", TFieldType::ftFloat, 0},
            {"盘点数量", TFieldType::ftFloat, 0},       {"差额", TFieldType::ftFloat, 0},
            {"时间", TFieldType::ftDateTime, 0},        {"操作员", TFieldType::ftWideString, 8}};
        for (int i = 0; i < rows; ++i)
            ds->AddRow({Variant(i + 1), Variant("总仓"), Variant(Numbered("A", i)),
                        Variant(Numbered("69", 10000000 + i)), Variant(Numbered("货品名称", i)),
                        Variant("500ml"), Variant("瓶"), Variant(i * 1.25), Variant(3.5),
                        Variant(i * 4.375), i % 3 ? Variant() : Variant(i * 1.0), Variant(0.0),
                        Variant::FromDateTime(46000.5 + i), Variant("张三")});
        source->SetDataSet(ds);
        grid->DataSource = source;
        grid->Widget()->resize(1920, 835); // maximised on a 1920 x 1080 desktop
        grid->Widget()->show();
    }
};

void BM_PaintFullScreen(benchmark::State& state) {
    Table t(kRows);
    t.ds->Open();
    t.ds->SetRecNo(kRows / 2);
    std::string key = Numbered("69", 10000000 + kRows / 2);
    t.grid->OnDrawColumnCell = [&](TObject*, const TRect& r, int col, TColumn* column,
                                   TGridDrawState s) {
        if (t.ds->FieldValues["条形码"].operator Variant().AsString() == key)
            t.grid->Canvas->Brush->Color = clGradientInactiveCaption;
        t.grid->DefaultDrawColumnCell(r, col, column, s);
    };
    QCoreApplication::processEvents();
    QWidget* viewport = static_cast<QTableView*>(t.grid->Widget())->viewport();
    // The real path: a synchronous paint into the window's backing store.
    for (auto _ : state)
        viewport->repaint();
}
BENCHMARK(BM_PaintFullScreen)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true);

// Thousands of appended rows notify the grid row by row; it must catch up once.
void BM_ImportThenCatchUp(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Table>(0);
        t->ds->Open();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < 5000; ++i) {
            t->ds->Append();
            t->ds->FieldByName("序号")->SetAsInteger(i);
            t->ds->Post();
        }
        QCoreApplication::processEvents();
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportThenCatchUp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

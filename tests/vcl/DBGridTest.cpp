// The data-aware grid on a real widget: columns, painting, titles, scrolling and editing.
#include "DBGridView.h"
#include "DBGrids.h"
#include "DataControlsFixture.h"
#include "GraphicsQt.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

QColor Pixel(const QImage& img, int x, int y) {
    return QColor(img.pixel(x, y));
}

QColor Rgb(TColor c) {
    return ToQColor(c);
}

} // namespace

class DBGridTest : public DataControlsTest {
protected:
    void SetUp() override {
        DataControlsTest::SetUp();
        grid = new TDBGrid(root.get());
        grid->Name = "DBGrid1";
        grid->Widget()->setParent(window.get());
        grid->Widget()->setGeometry(0, 0, 600, 360);
        grid->DataSource = source;
        other = new QLineEdit(window.get());
        other->setGeometry(0, 370, 100, 20);
    }
    void TearDown() override {
        root.reset(); // controls first: their widgets live in the window
        DataControlsTest::TearDown();
    }

    DBGridView* View() const { return static_cast<DBGridView*>(grid->Widget()); }
    QHeaderView* Header() const { return View()->horizontalHeader(); }
    // A cell's rectangle in the viewport, as the grid hands it to the drawing handler.
    QRect Cell(int row, int col) const {
        int logical = Header()->logicalIndex(col);
        return QRect(Header()->sectionViewportPosition(logical), View()->rowViewportPosition(row),
                     Header()->sectionSize(logical) - 1, View()->rowHeight(row) - 1);
    }
    QImage Grab() {
        Settle();
        return View()->viewport()->grab().toImage();
    }
    int ExpectedWidth(TColumn* c) const {
        int digit = QFontMetrics(ToQFont(*c->Font)).horizontalAdvance(QLatin1Char('0'));
        int title = QFontMetrics(ToQFont(*grid->TitleFont()))
                        .horizontalAdvance(QString::fromStdString(c->Title->Caption()));
        return std::max(digit * c->Field()->DisplayWidth + 4, title + 4);
    }
    void FocusGrid() {
        ShowWindow();
        grid->SetFocus();
        Settle();
        ASSERT_TRUE(View()->hasFocus());
    }
    // Typing goes to whichever widget has the focus, as on the desktop.
    void Type(const QString& text) {
        for (QChar c : text) {
            QWidget* target = QApplication::focusWidget();
            TypeInto(target ? target : View(), QString(c));
            Settle();
        }
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : View(), Qt::Key(key), mods);
        Settle();
    }

    TDBGrid* grid = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(DBGridTest, ClosedDataSetShowsOneBlankColumnWithoutRows) {
    EXPECT_EQ(grid->Columns->Count, 1);
    EXPECT_EQ(grid->Columns->Items[0]->Field(), nullptr);
    EXPECT_EQ(grid->Columns->Items[0]->Title->Caption(), "");
    EXPECT_EQ(View()->model()->rowCount(), 0);
    int calls = 0;
    grid->OnDrawColumnCell = [&](TObject*, const TRect&, int, TColumn*, TGridDrawState) {
        ++calls;
    };
    QImage img = Grab();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Pixel(img, 20, 10), Rgb(clWindow));
    EXPECT_THROW(grid->Columns->Items[1], Exception);
}

TEST_F(DBGridTest, OpeningBuildsOneColumnPerFieldByTheWidthRule) {
    AddRows(3);
    ds->Open();
    ASSERT_EQ(grid->Columns->Count, 3);
    const char* names[] = {"序号", "条形码", "盘点数量"};
    for (int i = 0; i < 3; ++i) {
        TColumn* c = grid->Columns->Items[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(c->FieldName, names[i]);
        EXPECT_EQ(c->Field(), ds->Fields()[i]);
        EXPECT_EQ(c->Index(), i);
        EXPECT_EQ(c->Title->Caption(), names[i]);
        EXPECT_EQ(c->Title->Alignment(), TAlignment::taLeftJustify);
        EXPECT_EQ(c->Alignment(), ds->Fields()[i]->Alignment);
        EXPECT_EQ(c->Font->Name, "宋体");
        EXPECT_EQ(c->Font->Height, -13);
        EXPECT_EQ(c->Font->Color, clWindowText);
        EXPECT_EQ(c->Width(), ExpectedWidth(c));
        EXPECT_EQ(Header()->sectionSize(i), c->Width());
    }
    EXPECT_EQ(View()->model()->rowCount(), 3);
}

TEST_F(DBGridTest, CaptionMarkWidensANarrowColumnAndTheCaptionSurvivesReopening) {
    AddRows(2);
    ds->Open();
    TColumn* c = grid->Columns->Items[0]; // DisplayWidth 4
    int digit = QFontMetrics(ToQFont(*c->Font)).horizontalAdvance(QLatin1Char('0'));
    int before = c->Width;
    c->Title->Caption = "序号 △";
    EXPECT_EQ(seq->DisplayLabel, "序号 △");
    int marked = QFontMetrics(ToQFont(*grid->TitleFont())).horizontalAdvance(QString("序号 △")) + 4;
    ASSERT_GT(marked, digit * 4 + 4) << "the mark must be wider than four digits";
    EXPECT_EQ(c->Width(), marked);
    EXPECT_GT(c->Width(), before);
    EXPECT_EQ(Header()->model()->headerData(0, Qt::Horizontal).toString(), QString("序号 △"));

    c->Font->Color = clGreen;
    c->Title->Alignment = TAlignment::taCenter;
    ds->Close();
    ds->Open();
    c = grid->Columns->Items[0];
    EXPECT_EQ(c->Title->Caption(), "序号 △");
    EXPECT_EQ(c->Width(), marked);
    EXPECT_EQ(c->Font->Color, clWindowText);
    EXPECT_EQ(c->Title->Alignment(), TAlignment::taLeftJustify);
}

TEST_F(DBGridTest, HandlerPaintsTheMatchingRowLightBlueAndReadsThePaintedRow) {
    AddRows(5);
    ds->Open();
    ds->SetRecNo(2);
    struct Call {
        int seq;
        int col;
        TRect rect;
        TGridDrawState state;
    };
    std::vector<Call> calls;
    grid->OnDrawColumnCell = [&](TObject* sender, const TRect& r, int col, TColumn* column,
                                 TGridDrawState state) {
        EXPECT_EQ(sender, grid);
        EXPECT_EQ(column, grid->Columns->Items[col]);
        calls.push_back({static_cast<int>(ds->FieldByName("序号")->AsInteger()), col, r, state});
        if (ds->FieldValues["条形码"].operator Variant().AsString() == "691004")
            grid->Canvas->Brush->Color = clGradientInactiveCaption;
        grid->DefaultDrawColumnCell(r, col, column, state);
    };
    QImage img = Grab();
    ASSERT_EQ(calls.size(), 15u);
    for (const Call& c : calls) {
        int row = (c.rect.Top - View()->rowViewportPosition(0)) / View()->rowHeight(0);
        EXPECT_EQ(c.seq, row + 1) << "the handler reads the row being painted";
        QRect cell = Cell(row, c.col);
        EXPECT_EQ(c.rect.Left, cell.left());
        EXPECT_EQ(c.rect.Top, cell.top());
        EXPECT_EQ(c.rect.Width(), cell.width());
        EXPECT_EQ(c.rect.Height(), cell.height());
        EXPECT_TRUE(c.state.Empty()) << "no selection while the grid lacks the focus";
        QColor expected = row == 3 ? QColor(215, 228, 242) : Rgb(clWindow);
        EXPECT_EQ(Pixel(img, cell.left() + 1, cell.bottom()), expected) << "row " << row;
    }
    EXPECT_EQ(ds->CurrentIndex(), 1);
    EXPECT_EQ(ds->FieldByName("序号")->AsInteger(), 2) << "the current row is back after painting";
    EXPECT_NE(QColor(215, 228, 242), Rgb(clHighlight));
}

TEST_F(DBGridTest, FocusedGridHighlightsTheSelectedCellOnly) {
    AddRows(3);
    ds->Open();
    ds->SetRecNo(2);
    FocusGrid();
    grid->SelectedIndex = 1;
    std::vector<std::pair<int, TGridDrawState>> states;
    grid->OnDrawColumnCell = [&](TObject*, const TRect&, int col, TColumn*, TGridDrawState s) {
        states.push_back({ds->CurrentIndex() == 1 ? col : -1, s});
    };
    Settle();
    states.clear();
    QImage img = View()->viewport()->grab().toImage();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            QRect cell = Cell(row, col);
            bool selected = row == 1 && col == 1;
            EXPECT_EQ(Pixel(img, cell.left() + 1, cell.top() + 1),
                      selected ? Rgb(clHighlight) : Rgb(clWindow))
                << row << "," << col;
        }
    int selectedStates = 0;
    for (auto& [col, s] : states)
        if (s.Contains(gdSelected)) {
            ++selectedStates;
            EXPECT_TRUE(s.Contains(gdFocused));
            EXPECT_FALSE(s.Contains(gdFixed));
        }
    EXPECT_EQ(selectedStates, 1);
    // Without the focus the selection is not shown.
    other->setFocus();
    img = Grab();
    QRect cell = Cell(1, 1);
    EXPECT_EQ(Pixel(img, cell.left() + 1, cell.top() + 1), Rgb(clWindow));
}

TEST_F(DBGridTest, ColumnFontColourPaintsThatColumnsText) {
    AddRows(3);
    ds->Open();
    grid->Columns->Items[1]->Font->Color = clGreen;
    QImage img = Grab();
    auto greenPixels = [&](int col) {
        int n = 0;
        for (int row = 0; row < 3; ++row) {
            QRect cell = Cell(row, col);
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    QColor p = Pixel(img, x, y);
                    if (p.green() > p.red() + 60 && p.green() > p.blue() + 60) ++n;
                }
        }
        return n;
    };
    EXPECT_GT(greenPixels(1), 10);
    EXPECT_EQ(greenPixels(0), 0);
    EXPECT_EQ(greenPixels(2), 0);
}

TEST_F(DBGridTest, TitleClickComesOnReleaseAndNotAfterAResize) {
    AddRows(3);
    ds->Open();
    ShowWindow();
    other->setFocus();
    std::vector<std::string> clicked;
    grid->OnTitleClick = [&](TColumn* c) { clicked.push_back(c->FieldName); };
    QWidget* titles = Header()->viewport();
    auto middle = [&](int col) {
        int logical = Header()->logicalIndex(col);
        return QPoint(Header()->sectionViewportPosition(logical) +
                          Header()->sectionSize(logical) / 2,
                      Header()->height() / 2);
    };

    SendMouse(titles, QEvent::MouseButtonPress, middle(1), Qt::LeftButton);
    EXPECT_TRUE(View()->hasFocus()) << "the press gives the grid the focus";
    EXPECT_TRUE(clicked.empty()) << "nothing on the press";
    SendMouse(titles, QEvent::MouseButtonRelease, middle(1), Qt::NoButton);
    EXPECT_EQ(clicked, std::vector<std::string>{"条形码"});

    // A press on the edge between two titles resizes, with or without moving.
    clicked.clear();
    int width = grid->Columns->Items[0]->Width;
    QPoint edge(Header()->sectionSize(0) - 1, Header()->height() / 2);
    SendMouse(titles, QEvent::MouseButtonPress, edge, Qt::LeftButton);
    SendMouse(titles, QEvent::MouseMove, edge + QPoint(30, 0), Qt::LeftButton);
    SendMouse(titles, QEvent::MouseButtonRelease, edge + QPoint(30, 0), Qt::NoButton);
    EXPECT_EQ(grid->Columns->Items[0]->Width(), width + 30);
    edge = QPoint(Header()->sectionSize(0) - 1, Header()->height() / 2);
    SendMouse(titles, QEvent::MouseButtonPress, edge, Qt::LeftButton);
    SendMouse(titles, QEvent::MouseButtonRelease, edge, Qt::NoButton);
    EXPECT_TRUE(clicked.empty());

    // Dragging a title moves the column; the release counts for the title under the pointer.
    QPoint from = middle(0), to = middle(2) + QPoint(Header()->sectionSize(2) / 4, 0);
    SendMouse(titles, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(titles, QEvent::MouseMove, from + QPoint(20, 0), Qt::LeftButton);
    SendMouse(titles, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(titles, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_EQ(grid->Columns->Items[2]->FieldName, "序号");
    EXPECT_EQ(grid->Columns->Items[2]->Index(), 2);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], "序号");
}

TEST_F(DBGridTest, ClickingACellMovesTheDataSetAndTheKeysMoveTheGrid) {
    AddRows(5);
    ds->Open();
    ShowWindow();
    QRect cell = Cell(3, 2);
    SendMouse(View()->viewport(), QEvent::MouseButtonPress, cell.center(), Qt::LeftButton);
    SendMouse(View()->viewport(), QEvent::MouseButtonRelease, cell.center(), Qt::NoButton);
    EXPECT_TRUE(View()->hasFocus());
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_EQ(grid->SelectedIndex(), 2);
    Key(Qt::Key_Up);
    EXPECT_EQ(ds->RecNo(), 3);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Tab); // past the last column: the next row's first
    EXPECT_EQ(grid->SelectedIndex(), 0);
    EXPECT_EQ(ds->RecNo(), 4);
    ds->First(); // and the grid follows the data set
    Settle();
    EXPECT_EQ(View()->verticalScrollBar()->value(), 0);
}

TEST_F(DBGridTest, ALocatedRowStandsInTheMiddleOfTheVisibleRows) {
    AddRows(1000);
    ds->Open();
    ShowWindow();
    Settle();
    int visible = View()->viewport()->height() / View()->rowHeight(0);
    ASSERT_GT(visible, 5);
    auto topRow = [&] { return View()->rowAt(0); };
    auto middleRow = [&] { return View()->rowAt(View()->viewport()->height() / 2); };

    ASSERT_TRUE(ds->Locate("条形码", Variant("691500"), TLocateOptions()));
    Settle();
    EXPECT_NEAR(middleRow(), 499, 1);
    // Near the ends, as near as the rows before and after allow.
    ASSERT_TRUE(ds->Locate("条形码", Variant("691003"), TLocateOptions()));
    Settle();
    EXPECT_EQ(topRow(), 0);
    ASSERT_TRUE(ds->Locate("条形码", Variant("692000"), TLocateOptions()));
    Settle();
    EXPECT_LE(View()->rowViewportPosition(999) + View()->rowHeight(999),
              View()->viewport()->height());
    EXPECT_GE(topRow(), 1000 - visible - 1);
    // A step to the next row only keeps it in view.
    ds->First();
    Settle();
    ds->Next();
    Settle();
    EXPECT_EQ(topRow(), 0);
}

TEST_F(DBGridTest, TypingEditsTheCellAndEnterWritesTheField) {
    AddRows(3);
    ds->Open();
    FocusGrid();
    grid->SelectedIndex = 1;
    Type("12");
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(View()->Editor()->text(), "12");
    Key(Qt::Key_Return);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(code->AsString(), "12");
    EXPECT_EQ(ds->State(), dsEdit);
    Key(Qt::Key_Down); // moving off the row posts it
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->updates, 1);
    EXPECT_EQ(ds->stored[0].Values[1].AsString(), "12");
    EXPECT_EQ(ds->RecNo(), 2);
}

TEST_F(DBGridTest, RefusedTextKeepsTheEditorAndEscapeCancelsEditorThenRow) {
    AddRows(3);
    ds->Open();
    FocusGrid();
    grid->SelectedIndex = 2;
    int beeps = BeepCount();
    Type("1x"); // 'x' is no part of a number
    EXPECT_EQ(BeepCount(), beeps + 1);
    Type("e");
    Key(Qt::Key_Return);
    EXPECT_EQ(
        DialogTexts(TDialogKind::Exception),
        std::vector<std::string>{"'1e' is not a valid floating point value for field '盘点数量'"});
    ASSERT_TRUE(grid->EditorMode()) << "the editor stays after a refused text";
    EXPECT_TRUE(View()->Editor()->hasFocus());
    EXPECT_DOUBLE_EQ(qty->AsFloat(), 1.5);
    Key(Qt::Key_Escape);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(ds->State(), dsEdit);
    Key(Qt::Key_Escape);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->updates, 0);
}

TEST_F(DBGridTest, InsertAppendAndUnchangedNewRowsAreDropped) {
    AddRows(3);
    ds->Open();
    FocusGrid();
    ds->SetRecNo(2);
    Settle();
    Key(Qt::Key_Insert);
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->RowCount(), 4);
    EXPECT_TRUE(ds->IsNewRow(1));
    Key(Qt::Key_Up); // moving off an untouched new row drops it
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RowCount(), 3);
    EXPECT_EQ(ds->RecNo(), 1);

    ds->Last();
    Settle();
    Key(Qt::Key_Down); // past the last row: a new row at the end
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->RowCount(), 4);
    EXPECT_TRUE(ds->IsNewRow(3));
    Key(Qt::Key_Down); // no second one
    EXPECT_EQ(ds->RowCount(), 4);
    other->setFocus(); // leaving the grid drops it too
    Settle();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RowCount(), 3);

    grid->SetFocus();
    Key(Qt::Key_Down);
    grid->SelectedIndex = 1;
    Type("690");
    Key(Qt::Key_Return);
    Key(Qt::Key_Up);
    EXPECT_EQ(ds->inserts, 1);
    EXPECT_EQ(ds->RowCount(), 4);
    EXPECT_EQ(ds->stored.back().Values[1].AsString(), "690");
    EXPECT_EQ(View()->model()->rowCount(), 4);
}

TEST_F(DBGridTest, CtrlDeleteAsksFirst) {
    AddRows(3);
    ds->Open();
    FocusGrid();
    answer = IDCANCEL;
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(DialogTexts(TDialogKind::Confirm), std::vector<std::string>{"Delete record?"});
    EXPECT_EQ(ds->RowCount(), 3);
    answer = IDOK;
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(ds->RowCount(), 2);
    EXPECT_EQ(ds->deletes, 1);
    EXPECT_EQ(ds->FieldByName("序号")->AsInteger(), 2);
    Key(Qt::Key_Delete); // without Ctrl: nothing
    EXPECT_EQ(ds->RowCount(), 2);
    EXPECT_EQ(DialogTexts(TDialogKind::Confirm).size(), 2u);
}

TEST_F(DBGridTest, ManyChangesReachTheViewOnceWhenTheEventLoopRuns) {
    AddRows(3);
    ds->Open();
    ShowWindow();
    QSignalSpy inserted(View()->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 2000; ++i) {
        ds->Append();
        ds->FieldByName("序号")->SetAsInteger(i);
        ds->Post();
    }
    EXPECT_EQ(View()->model()->rowCount(), 3) << "no per-row work while the import runs";
    Settle();
    EXPECT_EQ(View()->model()->rowCount(), 2003);
    EXPECT_EQ(inserted.count(), 1);
}

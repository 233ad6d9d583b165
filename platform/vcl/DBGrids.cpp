#include "DBGrids.h"

#include "DBCtrls.h"
#include "DBGridView.h"
#include "Dialogs.h"
#include "Exception.h"
#include "GraphicsQt.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace {

// Shows a failure that a command of the grid ran into, as the application shows them.
void Report(std::exception_ptr error) {
    CallHandler([error] { std::rethrow_exception(error); });
}

constexpr int kDefaultColumnWidth = 64;

} // namespace

TDBGridOptions DefaultDBGridOptions() {
    return TDBGridOptions() << dgEditing << dgTitles << dgIndicator << dgColumnResize << dgColLines
                            << dgRowLines << dgTabs << dgConfirmDelete << dgCancelOnExit;
}

// --- the data link: cheap reactions only; the view catches up once per turn of the event loop

class TDBGrid::Link : public TDataLink {
public:
    explicit Link(TDBGrid* grid) : grid_(grid) {}
    void LayoutChanged() override { grid_->RebuildColumns(); }
    void DataSetChanged() override { grid_->ScheduleSync(); }
    void DataSetScrolled() override { grid_->ScheduleSync(); }
    void RecordChanged(TField*) override { grid_->ScheduleSync(); }
    void EditingChanged() override { grid_->ScheduleSync(); }
    void UpdateData() override { grid_->UpdateData(); }

private:
    TDBGrid* grid_;
};

// --- TColumnTitle

TColumnTitle::TColumnTitle(TColumn* column)
    : Caption([this] { return column_->Field() ? column_->Field()->DisplayName() : std::string(); },
              [this](const std::string& v) {
                  if (TField* f = column_->Field()) {
                      f->DisplayLabel = v;
                      column_->grid_->ColumnChanged(column_, true);
                  }
              }),
      Alignment([this] { return alignment_; },
                [this](const TAlignment& a) {
                    alignment_ = a;
                    column_->grid_->ColumnChanged(column_, false);
                }),
      column_(column) {}

TFont* TColumnTitle::Font() const {
    return column_->grid_->TitleFont();
}

// --- TColumn

TColumn::TColumn(TDBGrid* grid, const std::string& fieldName)
    : FieldName(fieldName), Font(&font_), Color([this] { return color_; },
                                                [this](const TColor& c) {
                                                    color_ = c;
                                                    grid_->Invalidate();
                                                }),
      Alignment([this] { return alignment_; },
                [this](const TAlignment& a) {
                    alignment_ = a;
                    grid_->Invalidate();
                }),
      Width([this] { return width_; },
            [this](const int& w) {
                width_ = std::max(0, w);
                grid_->ApplyWidth(this);
            }),
      Title(&title_), grid_(grid), title_(this) {
    font_.Assign(*grid->Font());
    font_.OnChange = [this] { grid_->Invalidate(); };
    if (TField* f = Field()) alignment_ = f->Alignment;
}

TField* TColumn::Field() const {
    if (paintField_) return paintField_;
    TDataSet* ds = grid_->DataSet();
    if (FieldName.empty() || !ds || !ds->Active()) return nullptr;
    return ds->FindField(FieldName);
}

int TColumn::Index() const {
    for (int i = 0; i < grid_->ColumnCount(); ++i)
        if (grid_->columns_[i].get() == this)
            return grid_->view_ ? grid_->view_->Header()->visualIndex(i) : i;
    return -1;
}

int TColumn::DefaultWidth() const {
    TField* f = Field();
    if (!f) return kDefaultColumnWidth;
    int digit = QFontMetrics(ToQFont(font_)).horizontalAdvance(QLatin1Char('0'));
    int title = QFontMetrics(ToQFont(*grid_->TitleFont()))
                    .horizontalAdvance(QString::fromStdString(f->DisplayName()));
    return std::max(digit * f->DisplayWidth + 4, title + 4);
}

// --- TDBGridColumns

TDBGridColumns::TDBGridColumns(TDBGrid* grid)
    : Count([this] { return grid_->ColumnCount(); },
            [](const int&) { throw Exception("Property Count is read-only"); }),
      grid_(grid) {}

TColumn* TDBGridColumns::ItemsAccess::operator[](int index) const {
    TColumn* c = owner_->grid_->ColumnAt(index);
    if (!c) throw Exception(Format("List index out of bounds (%d)", index));
    return c;
}

// --- TDBGrid

TDBGrid::TDBGrid(TComponent* owner)
    : TWinControl(owner), DataSource([this] { return link_->DataSource(); },
                                     [this](TDataSource* const& s) { link_->SetDataSource(s); }),
      Canvas(&canvas_), Columns(&columns_obj_),
      Options([this] { return options_; },
              [this](const TDBGridOptions& o) {
                  options_ = o;
                  if (view_) {
                      view_->horizontalHeader()->setVisible(o.Contains(dgTitles));
                      view_->verticalHeader()->setVisible(o.Contains(dgIndicator));
                      view_->horizontalHeader()->setSectionResizeMode(o.Contains(dgColumnResize)
                                                                          ? QHeaderView::Interactive
                                                                          : QHeaderView::Fixed);
                      view_->RepaintAll();
                  }
              }),
      SelectedIndex([this] { return selected_; }, [this](const int& i) { SelectColumn(i); }),
      titleFont_(std::make_unique<TFont>()), columns_obj_(this), options_(DefaultDBGridOptions()) {
    TabStop = true;
    view_ = new DBGridView(this);
    SetWidget(view_);
    titleFont_->OnChange = [this] {
        if (!view_) return;
        view_->Header()->setFont(ToQFont(*titleFont_));
        for (int i = 0; i < ColumnCount(); ++i)
            view_->Model()->TitleChanged(i);
    };
    titleFont_->Changed();
    QObject::connect(view_->Header(), &QHeaderView::sectionResized, view_,
                     [this](int logical, int, int size) {
                         if (logical >= 0 && logical < ColumnCount())
                             columns_[logical]->width_ = size;
                         if (EditorMode()) PlaceEditor();
                     });
    QObject::connect(view_->Header(), &QHeaderView::sectionMoved, view_, [this](int, int, int) {
        if (EditorMode()) PlaceEditor();
    });
    link_ = std::make_unique<Link>(this);
    FontChanged();
    RebuildColumns();
}

TDBGrid::~TDBGrid() {
    // No notifications and no callbacks from the widget while the grid goes away.
    link_.reset();
    if (view_) view_->Detach();
}

TDataSet* TDBGrid::DataSet() const {
    return link_ ? link_->DataSet() : nullptr;
}

bool TDBGrid::ActiveData() const {
    return link_ && link_->Active();
}

int TDBGrid::LogicalOf(int index) const {
    if (index < 0 || index >= ColumnCount()) return -1;
    return view_ ? view_->Header()->logicalIndex(index) : index;
}

TColumn* TDBGrid::ColumnAt(int index) const {
    int logical = LogicalOf(index);
    return logical >= 0 ? columns_[logical].get() : nullptr;
}

bool TDBGrid::EditorMode() const {
    return view_ && view_->Editor()->isVisible();
}

void TDBGrid::Invalidate() {
    if (view_) view_->RepaintAll();
}

int TDBGrid::VisibleRowCount() const {
    int h = view_->verticalHeader()->defaultSectionSize();
    return h > 0 ? std::max(1, view_->viewport()->height() / h) : 1;
}

void TDBGrid::FontChanged() {
    TWinControl::FontChanged();
    if (!view_) return;
    // One line of text, two pixels above it and one below, and the row line.
    QFontMetrics fm(ToQFont(*Font()));
    view_->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
    Invalidate();
}

void TDBGrid::RebuildColumns() {
    if (!view_) return;
    if (EditorMode()) HideEditor();
    columns_.clear();
    if (ActiveData()) {
        for (TField* f : DataSet()->Fields())
            columns_.push_back(std::make_unique<TColumn>(this, f->FieldName));
    }
    if (columns_.empty()) columns_.push_back(std::make_unique<TColumn>(this, std::string()));
    for (auto& c : columns_)
        c->width_ = c->DefaultWidth();
    view_->Model()->Reset(ActiveData() ? DataSet()->RowCount() : 0, ColumnCount());
    for (int i = 0; i < ColumnCount(); ++i)
        view_->Header()->resizeSection(i, columns_[i]->width_);
    selected_ = std::clamp(selected_, 0, ColumnCount() - 1);
    if (!ActiveData()) selected_ = 0;
    lastRow_ = -1;
    Sync();
}

void TDBGrid::ColumnChanged(TColumn* column, bool widthToo) {
    for (int i = 0; i < ColumnCount(); ++i) {
        if (columns_[i].get() != column) continue;
        if (widthToo) {
            column->width_ = column->DefaultWidth();
            ApplyWidth(column);
        }
        view_->Model()->TitleChanged(i);
    }
    Invalidate();
}

void TDBGrid::ApplyWidth(TColumn* column) {
    for (int i = 0; i < ColumnCount(); ++i)
        if (columns_[i].get() == column) view_->Header()->resizeSection(i, column->width_);
}

void TDBGrid::ScheduleSync() {
    if (syncPending_ || !view_) return;
    syncPending_ = true;
    QMetaObject::invokeMethod(
        view_, [this] { Sync(); }, Qt::QueuedConnection);
}

void TDBGrid::Sync() {
    syncPending_ = false;
    if (!view_) return;
    TDataSet* ds = DataSet();
    bool active = ActiveData();
    view_->Model()->SetRowCount(active ? ds->RowCount() : 0);
    int cur = active ? ds->CurrentIndex() : -1;
    if (EditorMode() && (cur != lastRow_ || !link_->Editing())) HideEditor();
    if (cur != lastRow_) {
        // A jump (a search) puts the row in the middle; a step keeps it just in view.
        bool jump = !gridMoved_ && lastRow_ >= 0 && std::abs(cur - lastRow_) > 1;
        if (cur >= 0) view_->ScrollToRow(cur, jump);
        lastRow_ = cur;
    }
    gridMoved_ = false;
    if (EditorMode()) PlaceEditor();
    view_->RepaintAll();
}

// --- drawing

void TDBGrid::DefaultDrawColumnCell(const TRect& Rect, int DataCol, TColumn* Column,
                                    TGridDrawState State) {
    (void)DataCol;
    (void)State;
    TField* f = Column ? Column->Field() : nullptr;
    std::string text = f ? f->GetText() : std::string();
    TAlignment a = Column ? Column->alignment_ : TAlignment::taLeftJustify;
    int x = Rect.Left + 2;
    if (a != TAlignment::taLeftJustify && !text.empty()) {
        int w = canvas_.TextWidth(text);
        x = a == TAlignment::taRightJustify ? Rect.Right - w - 3
                                            : Rect.Left + (Rect.Width() - w) / 2;
    }
    canvas_.TextRect(Rect, x, Rect.Top + 2, text);
}

void TDBGrid::PaintCells(QPainter& painter, const QRect& exposed) {
    const QColor background = ToQColor(clWindow);
    TDataSet* ds = ActiveData() ? DataSet() : nullptr;
    const int rows = ds ? std::min(view_->Model()->rowCount(), ds->RowCount()) : 0;
    int first = rows ? view_->rowAt(exposed.top()) : -1;
    int last = rows ? view_->rowAt(exposed.bottom()) : -1;
    if (first < 0) {
        painter.fillRect(exposed, background);
        return;
    }
    if (last < 0 || last >= rows) last = rows - 1;

    struct Visible {
        int index;
        TColumn* column;
        int x, w;
    };
    std::vector<Visible> cols;
    QHeaderView* header = view_->Header();
    int right = exposed.left();
    for (int i = 0; i < ColumnCount(); ++i) {
        int logical = header->logicalIndex(i);
        int x = header->sectionViewportPosition(logical);
        int w = header->sectionSize(logical);
        if (w <= 0 || x + w <= exposed.left() || x > exposed.right()) continue;
        cols.push_back({i, columns_[logical].get(), x, w});
        right = std::max(right, x + w);
    }
    const int bottom = view_->rowViewportPosition(last) + view_->rowHeight(last);
    // Cells paint themselves; only what lies beyond them is filled here.
    if (right <= exposed.right())
        painter.fillRect(QRect(right, exposed.top(), exposed.right() - right + 1, exposed.height()),
                         background);
    if (bottom <= exposed.bottom())
        painter.fillRect(
            QRect(exposed.left(), bottom, exposed.width(), exposed.bottom() - bottom + 1),
            background);

    const bool colLines = options_.Contains(dgColLines), rowLines = options_.Contains(dgRowLines);
    const bool focused = view_->GridFocused();
    const bool rowSelect = options_.Contains(dgRowSelect);
    const int cur = ds->CurrentIndex();

    for (const Visible& v : cols)
        v.column->paintField_ = v.column->Field();
    struct EndOfPaint {
        std::vector<Visible>& cols;
        TCanvas& canvas;
        ~EndOfPaint() {
            canvas.SetDeferred(nullptr);
            canvas.SetPainter(nullptr);
            for (const Visible& v : cols)
                v.column->paintField_ = nullptr;
        }
    } endOfPaint{cols, canvas_};
    canvas_.SetPainter(&painter);
    for (int row = first; row <= last; ++row) {
        int y = view_->rowViewportPosition(row);
        int h = view_->rowHeight(row);
        // Field values read while this row is drawn are the drawn row's.
        TDataSet::ActiveRecordGuard guard(ds, row);
        for (const Visible& v : cols) {
            TRect r{v.x, y, v.x + v.w - (colLines ? 1 : 0), y + h - (rowLines ? 1 : 0)};
            canvas_.Font->Assign(*v.column->Font);
            canvas_.Brush->Color = v.column->color_;
            const bool selected = row == cur && (rowSelect || v.index == selected_);
            TGridDrawState state;
            if (selected && (focused || options_.Contains(dgAlwaysShowSelection))) {
                state << gdSelected;
                canvas_.Brush->Color = clHighlight;
                canvas_.Font->Color = clHighlightText;
            }
            if (selected && focused) state << gdFocused;
            if (DefaultDrawing && OnDrawColumnCell) {
                // The default drawing waits: a handler that paints the whole cell over makes it
                // moot.
                pending_ = {r, v.index, v.column, state, canvas_.Brush->Color, canvas_.Font->Color};
                canvas_.SetDeferred([this](const TRect* cover) {
                    const TRect& p = pending_.rect;
                    if (cover && cover->Left <= p.Left && cover->Top <= p.Top &&
                        cover->Right >= p.Right && cover->Bottom >= p.Bottom)
                        return;
                    DrawPendingDefault();
                });
                CallHandler([&] { OnDrawColumnCell(this, r, v.index, v.column, state); });
                canvas_.FlushDeferred();
            } else {
                if (DefaultDrawing) DefaultDrawColumnCell(r, v.index, v.column, state);
                if (OnDrawColumnCell)
                    CallHandler([&] { OnDrawColumnCell(this, r, v.index, v.column, state); });
            }
        }
    }
    if (focused && cur >= first && cur <= last && !rowSelect) {
        for (const Visible& v : cols) {
            if (v.index != selected_) continue;
            int y = view_->rowViewportPosition(cur);
            int h = view_->rowHeight(cur);
            canvas_.DrawFocusRect(
                TRect{v.x, y, v.x + v.w - (colLines ? 1 : 0), y + h - (rowLines ? 1 : 0)});
        }
    }

    // Grid lines as one-pixel rectangles: filling is far cheaper than the line rasteriser.
    const QColor line = ToQColor(clSilver);
    const int top = view_->rowViewportPosition(first);
    if (colLines)
        for (const Visible& v : cols)
            painter.fillRect(QRect(v.x + v.w - 1, top, 1, bottom - top), line);
    if (rowLines && !cols.empty()) {
        int left = cols.front().x;
        for (int row = first; row <= last; ++row) {
            int y = view_->rowViewportPosition(row) + view_->rowHeight(row) - 1;
            painter.fillRect(QRect(left, y, right - left, 1), line);
        }
    }
}

void TDBGrid::DrawPendingDefault() {
    // Drawn as it would have been before the handler ran, then the handler's settings return.
    TColor brush = canvas_.Brush->Color;
    savedFont_.Assign(*canvas_.Font);
    canvas_.Font->Assign(*pending_.column->Font);
    canvas_.Font->Color = pending_.fontColor;
    canvas_.Brush->Color = pending_.brush;
    DefaultDrawColumnCell(pending_.rect, pending_.dataCol, pending_.column, pending_.state);
    canvas_.Brush->Color = brush;
    canvas_.Font->Assign(savedFont_);
}

void TDBGrid::PaintIndicator(QPainter& painter, const QRect& rect, int row) {
    painter.fillRect(rect, ToQColor(clBtnFace));
    painter.setPen(ToQColor(clSilver));
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    if (!ActiveData() || row != DataSet()->CurrentIndex()) return;
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    int cx = rect.left() + rect.width() / 2, cy = rect.top() + rect.height() / 2;
    switch (DataSet()->State()) {
    case dsEdit: // an I-beam
        painter.drawLine(cx, cy - 4, cx, cy + 4);
        painter.drawLine(cx - 2, cy - 4, cx + 2, cy - 4);
        painter.drawLine(cx - 2, cy + 4, cx + 2, cy + 4);
        break;
    case dsInsert:
        painter.setFont(ToQFont(*Font()));
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("*"));
        break;
    default: {
        const QPoint arrow[3] = {QPoint(cx - 2, cy - 4), QPoint(cx + 2, cy),
                                 QPoint(cx - 2, cy + 4)};
        painter.drawPolygon(arrow, 3);
    }
    }
}

// --- commands

void TDBGrid::MoveBy(int distance) {
    if (!ActiveData() || distance == 0) return;
    gridMoved_ = true;
    CallHandler([&] { DataSet()->MoveBy(distance); });
    Sync();
}

void TDBGrid::MoveToRow(int row) {
    if (!ActiveData()) return;
    TDataSet* ds = DataSet();
    gridMoved_ = true;
    CallHandler([&] {
        int cur = ds->CurrentIndex();
        // An unchanged new row is dropped on the way; rows after it move up by one.
        bool dropsNewRow = ds->State() == dsInsert && !ds->Modified() && ds->IsNewRow(cur);
        ds->CheckBrowseMode();
        if (dropsNewRow && ds->State() == dsBrowse && row > cur) --row;
        ds->MoveBy(row - ds->CurrentIndex());
    });
    Sync();
}

void TDBGrid::SelectColumn(int index) {
    index = std::clamp(index, 0, ColumnCount() - 1);
    if (index != selected_ && EditorMode()) {
        if (!CommitEditor()) return;
        HideEditor();
    }
    selected_ = index;
    int logical = LogicalOf(index);
    if (view_ && logical >= 0) {
        int vertical = view_->verticalScrollBar()->value();
        view_->scrollTo(view_->Model()->index(std::max(0, lastRow_), logical),
                        QAbstractItemView::EnsureVisible);
        view_->verticalScrollBar()->setValue(vertical);
    }
    Invalidate();
}

void TDBGrid::CellPressed(int row, int column) {
    if (syncPending_) Sync();
    if (!ActiveData()) return;
    if (EditorMode()) {
        if (!CommitEditor()) return;
        if (row != DataSet()->CurrentIndex() || column != selected_) HideEditor();
    }
    if (row != DataSet()->CurrentIndex()) MoveToRow(row);
    SelectColumn(column);
}

void TDBGrid::TitlePressed() {
    if (syncPending_) Sync();
    if (view_) view_->setFocus(Qt::MouseFocusReason);
}

void TDBGrid::TitleReleased(int logical) {
    // The blank column of a closed data set has a title that can be clicked too.
    if (logical < 0 || logical >= ColumnCount()) return;
    TColumn* column = columns_[logical].get();
    if (OnTitleClick) CallHandler([&] { OnTitleClick(column); });
    // The handler may have changed captions, fonts or the order of the rows.
    for (int i = 0; i < ColumnCount(); ++i)
        view_->Model()->TitleChanged(i);
    Invalidate();
}

bool TDBGrid::ShowEditor(const QString* typed) {
    if (syncPending_) Sync();
    if (!options_.Contains(dgEditing) || !ActiveData()) return false;
    TColumn* column = ColumnAt(selected_);
    if (!column || !column->Field()) return false;
    bool editing = false;
    CallHandler([&] { editing = link_->Edit(); });
    if (!editing) return false;
    Sync(); // a data set without rows has begun a new one
    TField* field = column->Field();
    QLineEdit* editor = view_->Editor();
    editor->setFont(ToQFont(*column->Font));
    editor->setText(typed ? *typed : QString::fromStdString(field->GetText()));
    editorModified_ = typed != nullptr;
    editor->setAlignment(column->alignment_ == TAlignment::taRightJustify ? Qt::AlignRight
                         : column->alignment_ == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                          : Qt::AlignLeft);
    PlaceEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    if (typed)
        editor->end(false);
    else
        editor->selectAll();
    return true;
}

void TDBGrid::PlaceEditor() {
    int logical = LogicalOf(selected_);
    int row = ActiveData() ? DataSet()->CurrentIndex() : -1;
    if (logical < 0 || row < 0) return;
    int x = view_->columnViewportPosition(logical);
    int y = view_->rowViewportPosition(row);
    int w = view_->columnWidth(logical) - (options_.Contains(dgColLines) ? 1 : 0);
    int h = view_->rowHeight(row) - (options_.Contains(dgRowLines) ? 1 : 0);
    view_->Editor()->setGeometry(x, y, std::max(1, w), std::max(1, h));
}

bool TDBGrid::CommitEditor() {
    if (!EditorMode() || !editorModified_) return true;
    TColumn* column = ColumnAt(selected_);
    TField* field = column ? column->Field() : nullptr;
    if (!field) return true;
    try {
        if (!link_->Editing()) link_->Edit();
        field->SetText(view_->Editor()->text().toStdString());
        editorModified_ = false;
        return true;
    } catch (...) {
        Report(std::current_exception());
        if (EditorMode()) {
            view_->Editor()->setFocus(Qt::OtherFocusReason);
            view_->Editor()->selectAll();
        }
        return false;
    }
}

void TDBGrid::HideEditor() {
    if (!view_) return;
    QLineEdit* editor = view_->Editor();
    // Focus goes back to the grid before the editor disappears, not to the next control.
    if (editor->hasFocus()) view_->setFocus(Qt::OtherFocusReason);
    editor->hide();
    editorModified_ = false;
}

void TDBGrid::UpdateData() {
    if (!EditorMode() || !editorModified_) return;
    TColumn* column = ColumnAt(selected_);
    if (TField* field = column ? column->Field() : nullptr) {
        field->SetText(view_->Editor()->text().toStdString()); // a refusal goes to whoever posts
        editorModified_ = false;
    }
}

void TDBGrid::FocusLeft() {
    if (EditorMode()) {
        if (!CommitEditor()) return;
        HideEditor();
    }
    TDataSet* ds = DataSet();
    if (options_.Contains(dgCancelOnExit) && ActiveData() && ds->State() == dsInsert &&
        !ds->Modified())
        CallHandler([&] { ds->Cancel(); });
}

void TDBGrid::EditorKey(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                        bool& handled) {
    handled = true;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (CommitEditor()) HideEditor();
        return;
    case Qt::Key_Escape:
        HideEditor();
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!options_.Contains(dgTabs)) break;
        [[fallthrough]];
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!CommitEditor()) return;
        KeyDown(key, modifiers, QString());
        return;
    default:
        break;
    }
    handled = false;
    if (text.isEmpty() || text.at(0).unicode() < 32 ||
        (modifiers & (Qt::ControlModifier | Qt::AltModifier)))
        return;
    TColumn* column = ColumnAt(selected_);
    if (!FieldAcceptsChar(column ? column->Field() : nullptr, text.at(0).unicode())) {
        MessageBeep(0);
        handled = true;
    }
}

void TDBGrid::KeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (syncPending_) Sync();
    if (!ActiveData()) return;
    TDataSet* ds = DataSet();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    auto down = [&] {
        int cur = ds->CurrentIndex();
        if (cur < ds->RowCount() - 1) return MoveBy(1);
        // Past the last row a new one is appended, unless the last row is an untouched new one.
        if (ds->State() == dsInsert && !ds->Modified()) return;
        if (!options_.Contains(dgEditing) || !ds->CanModify()) return;
        if (EditorMode()) HideEditor();
        gridMoved_ = true;
        CallHandler([&] { ds->Append(); });
        Sync();
    };
    switch (key) {
    case Qt::Key_Up:
        MoveBy(-1);
        return;
    case Qt::Key_Down:
        down();
        return;
    case Qt::Key_PageUp:
        MoveBy(-VisibleRowCount());
        return;
    case Qt::Key_PageDown:
        MoveBy(VisibleRowCount());
        return;
    case Qt::Key_Home:
        if (ctrl) {
            gridMoved_ = true;
            CallHandler([&] { ds->First(); });
            Sync();
        } else {
            SelectColumn(0);
        }
        return;
    case Qt::Key_End:
        if (ctrl) {
            gridMoved_ = true;
            CallHandler([&] { ds->Last(); });
            Sync();
        } else {
            SelectColumn(ColumnCount() - 1);
        }
        return;
    case Qt::Key_Left:
        SelectColumn(selected_ - 1);
        return;
    case Qt::Key_Right:
        SelectColumn(selected_ + 1);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        bool back = key == Qt::Key_Backtab || shift;
        if (!back && selected_ < ColumnCount() - 1) return SelectColumn(selected_ + 1);
        if (back && selected_ > 0) return SelectColumn(selected_ - 1);
        if (EditorMode()) {
            if (!CommitEditor()) return;
            HideEditor();
        }
        int before = ds->CurrentIndex();
        if (back)
            MoveBy(-1);
        else
            down();
        if (ds->CurrentIndex() != before || ds->State() == dsInsert)
            SelectColumn(back ? ColumnCount() - 1 : 0);
        return;
    }
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier && options_.Contains(dgEditing) && ds->CanModify()) {
            gridMoved_ = true;
            CallHandler([&] { ds->Insert(); });
            Sync();
        }
        return;
    case Qt::Key_Delete:
        if (ctrl && !ds->IsEmpty() && ds->CanModify()) {
            if (options_.Contains(dgConfirmDelete) && !ConfirmDelete(Handle())) return;
            if (EditorMode()) HideEditor();
            CallHandler([&] { ds->Delete(); });
            Sync();
        }
        return;
    case Qt::Key_F2:
        ShowEditor(nullptr);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ShowEditor(nullptr);
        return;
    case Qt::Key_Escape:
        if (link_->Editing()) {
            CallHandler([&] { ds->Cancel(); });
            Sync();
        }
        return;
    default:
        break;
    }
    if (!text.isEmpty() && text.at(0).unicode() >= 32 &&
        !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        TColumn* column = ColumnAt(selected_);
        if (column && column->Field() && !FieldAcceptsChar(column->Field(), text.at(0).unicode())) {
            MessageBeep(0);
            return;
        }
        ShowEditor(&text);
    }
}

// --- layout streaming

bool TDBGrid::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "DataSource") {
        auto* s =
            dynamic_cast<TDataSource*>(Owner() ? Owner()->FindComponent(value.text) : nullptr);
        if (!s) return false;
        DataSource = s;
        return true;
    }
    if (name.rfind("TitleFont.", 0) == 0)
        return SetFontProperty(*titleFont_, name.substr(10), value);
    if (name == "DefaultDrawing") {
        DefaultDrawing = PropAsBool(value);
        return true;
    }
    if (name == "Options" && value.kind == TPropValue::Kind::Set) {
        static const std::pair<const char*, TDBGridOption> names[] = {
            {"dgEditing", dgEditing},
            {"dgAlwaysShowEditor", dgAlwaysShowEditor},
            {"dgTitles", dgTitles},
            {"dgIndicator", dgIndicator},
            {"dgColumnResize", dgColumnResize},
            {"dgColLines", dgColLines},
            {"dgRowLines", dgRowLines},
            {"dgTabs", dgTabs},
            {"dgRowSelect", dgRowSelect},
            {"dgAlwaysShowSelection", dgAlwaysShowSelection},
            {"dgConfirmDelete", dgConfirmDelete},
            {"dgCancelOnExit", dgCancelOnExit},
            {"dgMultiSelect", dgMultiSelect}};
        TDBGridOptions o;
        for (const std::string& item : value.items) {
            auto it = std::find_if(std::begin(names), std::end(names),
                                   [&](const auto& n) { return item == n.first; });
            if (it == std::end(names)) return false;
            o << it->second;
        }
        Options = o;
        return true;
    }
    return TWinControl::SetProperty(name, value);
}

bool TDBGrid::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnDrawColumnCell") return AssignEvent(OnDrawColumnCell, method);
    if (name == "OnTitleClick") return AssignEvent(OnTitleClick, method);
    return TWinControl::SetEvent(name, method);
}

void TDBGrid::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && link_ && component == link_->DataSource())
        link_->SetDataSource(nullptr);
    TWinControl::Notification(component, operation);
}

void RegisterDBGrids() {
    RegisterClass("TDBGrid", [](TComponent* owner) -> TComponent* { return new TDBGrid(owner); });
}

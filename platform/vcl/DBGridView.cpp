#include "DBGridView.h"

#include "DBGrids.h"
#include "GraphicsQt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

// --- model

int DBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int DBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!grid_ || orientation != Qt::Horizontal) return QVariant();
    TColumn* column =
        section >= 0 && section < grid_->ColumnCount() ? grid_->columns_[section].get() : nullptr;
    if (!column) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(column->Title->Caption());
    case Qt::TextAlignmentRole: {
        TAlignment a = column->Title->Alignment;
        int h = a == TAlignment::taRightJustify ? Qt::AlignRight
                : a == TAlignment::taCenter     ? Qt::AlignHCenter
                                                : Qt::AlignLeft;
        return QVariant(h | Qt::AlignVCenter);
    }
    case Qt::FontRole:
        return ToQFont(*grid_->TitleFont());
    default:
        return QVariant();
    }
}

void DBGridModel::SetRowCount(int rows) {
    if (rows == rows_) return;
    if (rows > rows_) {
        beginInsertRows(QModelIndex(), rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
}

void DBGridModel::Reset(int rows, int columns) {
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    endResetModel();
}

// --- titles

DBGridHeader::DBGridHeader(TDBGrid* grid, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), grid_(grid) {
    setSectionsMovable(true);
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(1);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, [this](int, int, int) {
        if (pressed_) resized_ = true;
    });
}

bool DBGridHeader::OnResizeHandle(int x) const {
    if (sectionResizeMode(0) != QHeaderView::Interactive) return false;
    int logical = logicalIndexAt(x);
    if (logical < 0) {
        // Just past the last title: the right edge of the last one is still a handle.
        int last = logicalIndex(count() - 1);
        return last >= 0 && x - (sectionViewportPosition(last) + sectionSize(last)) < 0;
    }
    int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    int start = sectionViewportPosition(logical);
    int end = start + sectionSize(logical);
    if (x < start + grip) return visualIndex(logical) > 0;
    return x > end - grip;
}

void DBGridHeader::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && grid_) {
        grid_->TitlePressed();
        pressed_ = true;
        resized_ = false;
        pressOnHandle_ = OnResizeHandle(e->position().toPoint().x());
    }
    QHeaderView::mousePressEvent(e);
}

void DBGridHeader::mouseReleaseEvent(QMouseEvent* e) {
    QHeaderView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (!grid_ || pressOnHandle_ || resized_) return;
    // After a move the title under the pointer is the one that was moved there.
    int logical = logicalIndexAt(e->position().toPoint().x());
    if (logical >= 0) grid_->TitleReleased(logical);
}

// --- indicator

DBGridIndicator::DBGridIndicator(TDBGrid* grid, QWidget* parent)
    : QHeaderView(Qt::Vertical, parent), grid_(grid) {
    setSectionsClickable(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setMinimumSectionSize(1);
    setFixedWidth(11);
}

void DBGridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (grid_) grid_->PaintIndicator(*painter, rect, logicalIndex);
}

void DBGridIndicator::mousePressEvent(QMouseEvent* e) {
    if (grid_ && e->button() == Qt::LeftButton) {
        int row = logicalIndexAt(e->position().toPoint().y());
        grid_->view_->setFocus(Qt::MouseFocusReason);
        if (row >= 0) grid_->CellPressed(row, grid_->selected_);
    }
}

// --- view

DBGridView::DBGridView(TDBGrid* grid) : grid_(grid), model_(grid) {
    header_ = new DBGridHeader(grid, this);
    indicator_ = new DBGridIndicator(grid, this);
    setHorizontalHeader(header_);
    setVerticalHeader(indicator_);
    setModel(&model_);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setAutoScroll(false);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted by the grid

    editor_ = new QLineEdit(viewport());
    editor_->setFrame(false);
    editor_->hide();
    editor_->installEventFilter(this);
    connect(editor_, &QLineEdit::textEdited, this, [this](const QString&) {
        if (grid_) grid_->editorModified_ = true;
    });
    focusConnection_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* from, QWidget* to) {
            if (!grid_) return;
            auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
            bool was = inside(from), is = inside(to);
            if (was == is) return;
            RepaintAll();
            if (was) grid_->FocusLeft();
        });
}

DBGridView::~DBGridView() {
    Detach();
}

void DBGridView::Detach() {
    disconnect(focusConnection_);
    grid_ = nullptr;
    model_.Detach();
    header_->Detach();
    indicator_->Detach();
}

bool DBGridView::GridFocused() const {
    QWidget* w = QApplication::focusWidget();
    return w && (w == this || isAncestorOf(w));
}

void DBGridView::ScrollToRow(int row, bool centre) {
    if (row < 0 || row >= model_.rowCount()) return;
    int column = horizontalScrollBar()->value();
    scrollTo(model_.index(row, 0),
             centre ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    horizontalScrollBar()->setValue(column);
}

void DBGridView::RepaintAll() {
    viewport()->update();
    indicator_->viewport()->update();
}

bool DBGridView::event(QEvent* e) {
    if (grid_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            grid_->options_.Contains(dgTabs) && !(k->modifiers() & Qt::ControlModifier)) {
            grid_->KeyDown(k->key(), k->modifiers(), k->text());
            return true;
        }
    }
    return QTableView::event(e);
}

void DBGridView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    if (grid_) grid_->PaintCells(painter, e->rect());
}

void DBGridView::mousePressEvent(QMouseEvent* e) {
    if (!grid_) return;
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton) return;
    QPoint p = e->position().toPoint();
    int row = rowAt(p.y());
    int logical = columnAt(p.x());
    if (row < 0 || logical < 0) return;
    grid_->CellPressed(row, header_->visualIndex(logical));
}

void DBGridView::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
    if (grid_ && e->button() == Qt::LeftButton && !grid_->EditorMode()) grid_->ShowEditor(nullptr);
}

void DBGridView::keyPressEvent(QKeyEvent* e) {
    if (grid_) grid_->KeyDown(e->key(), e->modifiers(), e->text());
}

void DBGridView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    if (grid_ && editor_->isVisible()) grid_->PlaceEditor();
    indicator_->viewport()->update();
}

bool DBGridView::eventFilter(QObject* watched, QEvent* e) {
    if (grid_ && watched == editor_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        bool handled = false;
        grid_->EditorKey(k->key(), k->modifiers(), k->text(), handled);
        if (handled) return true;
    }
    return QTableView::eventFilter(watched, e);
}

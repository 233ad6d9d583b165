#pragma once
// The Qt side of TDBGrid: a table view that the grid paints itself, its title and
// indicator headers, and the model that only tells the view how many rows there are.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

class TDBGrid;

class DBGridModel : public QAbstractTableModel {
public:
    explicit DBGridModel(TDBGrid* grid) : grid_(grid) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Row count changes keep the columns' sizes and order; a reset rebuilds them.
    void SetRowCount(int rows);
    void Reset(int rows, int columns);
    void TitleChanged(int logical) { emit headerDataChanged(Qt::Horizontal, logical, logical); }
    void Detach() { grid_ = nullptr; }

private:
    TDBGrid* grid_;
    int rows_ = 0;
    int columns_ = 1;
};

// Titles: a release over a title is a click unless the press began a resize.
class DBGridHeader : public QHeaderView {
public:
    DBGridHeader(TDBGrid* grid, QWidget* parent);
    void Detach() { grid_ = nullptr; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool OnResizeHandle(int x) const;
    TDBGrid* grid_;
    bool pressed_ = false;
    bool pressOnHandle_ = false;
    bool resized_ = false;
};

// The indicator column: the marker of the current row.
class DBGridIndicator : public QHeaderView {
public:
    DBGridIndicator(TDBGrid* grid, QWidget* parent);
    void Detach() { grid_ = nullptr; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    TDBGrid* grid_;
};

class DBGridView : public QTableView {
public:
    explicit DBGridView(TDBGrid* grid);
    ~DBGridView() override;
    void Detach();

    DBGridModel* Model() { return &model_; }
    DBGridHeader* Header() const { return header_; }
    DBGridIndicator* Indicator() const { return indicator_; }
    QLineEdit* Editor() const { return editor_; }
    // The view or its editor has the input focus.
    bool GridFocused() const;
    void ScrollToRow(int row, bool centre);
    void RepaintAll();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TDBGrid* grid_;
    DBGridModel model_;
    DBGridHeader* header_;
    DBGridIndicator* indicator_;
    QLineEdit* editor_;
    QMetaObject::Connection focusConnection_;
};

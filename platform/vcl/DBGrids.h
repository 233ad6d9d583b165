#pragma once
// The data-aware grid: one row per row of the data set, one column per field.
#include "Controls.h"
#include "DataSource.h"
#include "Graphics.h"
#include "Property.h"
#include "Set.h"

#include <QString>
#include <QtCore/qnamespace.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;
class TColumn;
class TDBGrid;
class DBGridView;

enum TGridDrawStateItem { gdSelected, gdFocused, gdFixed };
using TGridDrawState = Set<TGridDrawStateItem>;

using TDrawColumnCellEvent = std::function<void(TObject* Sender, const TRect& Rect, int DataCol,
                                                TColumn* Column, TGridDrawState State)>;
using TDBGridClickEvent = std::function<void(TColumn* Column)>;

enum TDBGridOption {
    dgEditing,
    dgAlwaysShowEditor,
    dgTitles,
    dgIndicator,
    dgColumnResize,
    dgColLines,
    dgRowLines,
    dgTabs,
    dgRowSelect,
    dgAlwaysShowSelection,
    dgConfirmDelete,
    dgCancelOnExit,
    dgMultiSelect
};
using TDBGridOptions = Set<TDBGridOption>;
TDBGridOptions DefaultDBGridOptions();

// A column's title. The caption is the field's display label, so it outlives the column.
class TColumnTitle {
public:
    explicit TColumnTitle(TColumn* column);
    TColumnTitle(const TColumnTitle&) = delete;
    TColumnTitle& operator=(const TColumnTitle&) = delete;

    TProperty<std::string> Caption;  // reads the field's DisplayName, writes its DisplayLabel
    TProperty<TAlignment> Alignment; // taLeftJustify unless the program sets it
    TFont* Font() const;             // the grid's title font

private:
    TColumn* column_;
    TAlignment alignment_ = TAlignment::taLeftJustify;
};

class TColumn {
public:
    TColumn(TDBGrid* grid, const std::string& fieldName);
    TColumn(const TColumn&) = delete;
    TColumn& operator=(const TColumn&) = delete;

    std::string FieldName;
    TField* Field() const; // nullptr for the blank column of a closed data set
    TDBGrid* Grid() const { return grid_; }
    int Index() const; // position on screen, as Columns->Items counts

    // The cells' font: a copy of the grid's font. Changing it shows at the next repaint,
    // which follows every handler the grid calls.
    TFont* const Font;
    TProperty<TColor> Color;         // cell background, clWindow
    TProperty<TAlignment> Alignment; // cell text, from the field
    TProperty<int> Width;            // pixels
    TColumnTitle* const Title;

    // Width from the field's DisplayWidth and the title text.
    int DefaultWidth() const;

private:
    friend class TDBGrid;
    friend class TColumnTitle;
    TDBGrid* grid_;
    TFont font_;
    TColor color_ = clWindow;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    int width_ = 64;
    TColumnTitle title_;
    TField* paintField_ = nullptr; // resolved once per paint
};

class TDBGridColumns {
public:
    explicit TDBGridColumns(TDBGrid* grid);
    TDBGridColumns(const TDBGridColumns&) = delete;
    TDBGridColumns& operator=(const TDBGridColumns&) = delete;

    TProperty<int> Count; // read-only
    class ItemsAccess {
    public:
        explicit ItemsAccess(const TDBGridColumns* owner) : owner_(owner) {}
        TColumn* operator[](int index) const; // raises "List index out of bounds (%d)"

    private:
        const TDBGridColumns* owner_;
    };
    const ItemsAccess Items{this};

private:
    TDBGrid* grid_;
};

class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(TComponent* owner);
    ~TDBGrid() override;
    std::string ClassName() const override { return "TDBGrid"; }

    TProperty<TDataSource*> DataSource;
    TFont* TitleFont() const { return titleFont_.get(); }
    TCanvas* const Canvas; // the surface of the cell being drawn
    TDBGridColumns* const Columns;
    TProperty<TDBGridOptions> Options;
    bool DefaultDrawing = true;
    TDrawColumnCellEvent OnDrawColumnCell;
    TDBGridClickEvent OnTitleClick;

    // Fills Rect with the canvas's brush and writes the field's text of the row being drawn,
    // 2 pixels below the top, aligned as the column aligns it, in the canvas's font.
    void DefaultDrawColumnCell(const TRect& Rect, int DataCol, TColumn* Column,
                               TGridDrawState State);

    // Screen position of the selected column.
    TProperty<int> SelectedIndex;
    bool EditorMode() const;
    // Repaints at the next turn of the event loop.
    void Invalidate();

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;
    void Notification(TComponent* component, TOperation operation) override;

    // Rows on screen that are fully visible, for paging.
    int VisibleRowCount() const;

private:
    friend class DBGridView;
    friend class DBGridModel;
    friend class DBGridHeader;
    friend class DBGridIndicator;
    friend class TColumn;
    friend class TColumnTitle;
    friend class TDBGridColumns;
    class Link;

    TDataSet* DataSet() const;
    bool ActiveData() const;
    TColumn* ColumnAt(int index) const; // by screen position
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    int LogicalOf(int index) const;
    void RebuildColumns();
    void ColumnChanged(TColumn* column, bool widthToo);
    void ApplyWidth(TColumn* column);
    void ScheduleSync();
    void Sync();
    void FontChanged() override;

    // Drawing, called by the view.
    void PaintCells(QPainter& painter, const QRect& exposed);
    void PaintIndicator(QPainter& painter, const QRect& rect, int row);
    void DrawPendingDefault();

    // Commands from the keyboard and the mouse. Each reports its own failures.
    void KeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    void CellPressed(int row, int column);
    void TitlePressed();
    void TitleReleased(int logical);
    void MoveToRow(int row);
    void MoveBy(int distance);
    void SelectColumn(int index);
    bool ShowEditor(const QString* typed);
    bool CommitEditor(); // false: the field refused the text, the editor stays
    void HideEditor();   // drops the editor's text
    void EditorKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool& handled);
    void PlaceEditor();
    void FocusLeft();
    // Writes the editor's text during the data set's update (errors go to the poster).
    void UpdateData();

    std::unique_ptr<Link> link_;
    std::unique_ptr<TFont> titleFont_;
    TCanvas canvas_;
    TDBGridColumns columns_obj_;
    std::vector<std::unique_ptr<TColumn>> columns_; // in field order; the header maps positions
    TDBGridOptions options_;
    DBGridView* view_ = nullptr;
    int selected_ = 0;       // screen position of the selected column
    int lastRow_ = -1;       // the current row as last shown
    bool gridMoved_ = false; // the grid itself moved the data set: no centring
    bool syncPending_ = false;
    bool editorModified_ = false;
    // The default drawing of the cell whose handler is running, until the handler draws.
    struct PendingCell {
        TRect rect;
        int dataCol = 0;
        TColumn* column = nullptr;
        TGridDrawState state;
        TColor brush = clWindow;
        TColor fontColor = clWindowText;
    } pending_;
    TFont savedFont_;
};

// Makes TDBGrid known to the layout reader.
void RegisterDBGrids();

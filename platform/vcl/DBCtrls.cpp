#include "DBCtrls.h"

#include "Dialogs.h"
#include "Exception.h"
#include "FormatSettings.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <exception>

namespace {

void Report(std::exception_ptr error) {
    CallHandler([error] { std::rethrow_exception(error); });
}

TDataSource* FindSource(const TComponent* self, const TPropValue& value) {
    return dynamic_cast<TDataSource*>(self->Owner() ? self->Owner()->FindComponent(value.text)
                                                    : nullptr);
}

// The character a key press types, as the platform hands it to OnKeyPress; 0 for none.
char16_t CharOf(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    default:
        break;
    }
    if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        return static_cast<char16_t>(e->key() - Qt::Key_A + 1);
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return 0;
    QString t = e->text();
    return t.isEmpty() ? 0 : static_cast<char16_t>(t.at(0).unicode());
}

} // namespace

// --- the edit's widget

class DBEditWidget : public QLineEdit {
public:
    explicit DBEditWidget(TDBEdit* owner) : owner_(owner) {
        // Cut and paste come only through keys, which put the row into edit mode first.
        setContextMenuPolicy(Qt::NoContextMenu);
        setDragEnabled(false);
        setAcceptDrops(false);
    }
    void Detach() { owner_ = nullptr; }
    void BaseKeyPress(QKeyEvent* e) { QLineEdit::keyPressEvent(e); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (owner_)
            owner_->KeyPressed(e);
        else
            QLineEdit::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        if (owner_ && owner_->AutoSelect && e->reason() != Qt::MouseFocusReason) selectAll();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // Another window (a dialog, a menu) taking the focus is no exit from the edit.
        if (owner_ && e->reason() != Qt::ActiveWindowFocusReason &&
            e->reason() != Qt::PopupFocusReason)
            owner_->FocusLost();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::MiddleButton) return; // no paste past edit mode
        QLineEdit::mouseReleaseEvent(e);
    }

private:
    TDBEdit* owner_;
};

// --- TDBEdit

TDBEdit::TDBEdit(TComponent* owner)
    : TWinControl(owner), DataSource([this] { return link_.DataSource(); },
                                     [this](TDataSource* const& s) { link_.SetDataSource(s); }),
      DataField([this] { return link_.FieldName; },
                [this](const std::string& name) {
                    link_.FieldName = name;
                    link_.Reset();
                }),
      Text([this] { return edit_->text().toStdString(); },
           [this](const std::string& t) { edit_->setText(QString::fromStdString(t)); }) {
    TabStop = true;
    edit_ = new DBEditWidget(this);
    SetWidget(edit_);
    link_.OnDataChange = [this] { ShowField(); };
    link_.OnUpdateData = [this] { WriteField(); };
    link_.OnActiveChange = [this] { ShowField(); };
    QObject::connect(edit_, &QLineEdit::textEdited, edit_,
                     [this](const QString&) { link_.Modified = true; });
    QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString&) {
        if (OnChange) CallHandler([this] { OnChange(this); });
    });
}

TDBEdit::~TDBEdit() {
    link_.OnDataChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.OnActiveChange = nullptr;
    link_.SetDataSource(nullptr);
    edit_->Detach();
}

void TDBEdit::SelectAll() {
    edit_->selectAll();
}

void TDBEdit::ShowField() {
    TField* f = link_.Field();
    QString text = f ? QString::fromStdString(f->GetText()) : QString();
    if (edit_->text() != text) edit_->setText(text);
}

void TDBEdit::WriteField() {
    if (TField* f = link_.Field()) f->SetText(edit_->text().toStdString());
}

bool TDBEdit::EditCanModify() {
    if (ReadOnly || !link_.Field()) return false;
    bool editing = false;
    CallHandler([&] { editing = link_.Edit(); });
    return editing;
}

bool FieldAcceptsChar(const TField* f, char16_t c) {
    if (!f) return true;
    auto digitOrSign = [c] { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-'; };
    switch (f->DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return digitOrSign();
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        return digitOrSign() || c == u'E' || c == u'e' ||
               c == static_cast<char16_t>(
                        static_cast<unsigned char>(FormatSettings.DecimalSeparator));
    default:
        return true;
    }
}

void TDBEdit::KeyPressed(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    char16_t key = CharOf(e);
    if (key == 0) {
        // Keys that change the text without typing a character: Delete, cut, paste.
        bool changes = e->key() == Qt::Key_Delete || (shift && e->key() == Qt::Key_Insert);
        if (changes && !EditCanModify()) return;
        edit_->BaseKeyPress(e);
        return;
    }
    if (OnKeyPress) CallHandler([&] { OnKeyPress(this, key); });
    if (key == 0) return;
    if (key >= 32) {
        if (!FieldAcceptsChar(link_.Field(), key)) {
            MessageBeep(0);
            return;
        }
        if (!EditCanModify()) return;
        edit_->insert(QString(QChar(key)));
        link_.Modified = true;
        return;
    }
    switch (key) {
    case 27: // Escape: the field's value again, ready to be typed over
        link_.Reset();
        edit_->selectAll();
        return;
    case 13:
        return; // Enter is the program's
    case 8:     // Backspace
    case 22:    // Ctrl+V
    case 24:    // Ctrl+X
    case 26:    // Ctrl+Z
        if (!EditCanModify()) return;
        edit_->BaseKeyPress(e);
        return;
    default:
        edit_->BaseKeyPress(e);
        return;
    }
}

void TDBEdit::FocusLost() {
    if (!link_.Modified) return;
    try {
        link_.UpdateData();
    } catch (...) {
        Report(std::current_exception());
        edit_->selectAll();
        edit_->setFocus(Qt::OtherFocusReason);
    }
}

bool TDBEdit::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "DataSource") {
        TDataSource* s = FindSource(this, value);
        if (!s) return false;
        DataSource = s;
        return true;
    }
    if (name == "DataField") {
        DataField = value.text;
        return true;
    }
    if (name == "AutoSelect") {
        AutoSelect = PropAsBool(value);
        return true;
    }
    if (name == "ReadOnly") {
        ReadOnly = PropAsBool(value);
        return true;
    }
    return TWinControl::SetProperty(name, value);
}

bool TDBEdit::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnKeyPress") return AssignEvent(OnKeyPress, method);
    if (name == "OnChange") return AssignEvent(OnChange, method);
    return TWinControl::SetEvent(name, method);
}

void TDBEdit::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == link_.DataSource())
        link_.SetDataSource(nullptr);
    TWinControl::Notification(component, operation);
}

// --- TDBNavigator

class TDBNavigator::Link : public TDataLink {
public:
    explicit Link(TDBNavigator* nav) : nav_(nav) {}
    void ActiveChanged() override { nav_->UpdateButtons(); }
    void DataSetChanged() override { nav_->UpdateButtons(); }
    void EditingChanged() override { nav_->UpdateButtons(); }

private:
    TDBNavigator* nav_;
};

namespace {

QIcon NavigatorGlyph(TNavigateBtn button) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const bool left = button == nbFirst || button == nbPrior;
    const QPointF toLeft[3] = {QPointF(11, 3), QPointF(4, 8), QPointF(11, 13)};
    const QPointF toRight[3] = {QPointF(5, 3), QPointF(12, 8), QPointF(5, 13)};
    p.drawPolygon(left ? toLeft : toRight, 3);
    if (button == nbFirst) p.drawRect(QRectF(2, 3, 2, 10));
    if (button == nbLast) p.drawRect(QRectF(12, 3, 2, 10));
    return QIcon(pm);
}

} // namespace

TDBNavigator::TDBNavigator(TComponent* owner)
    : TWinControl(owner), DataSource([this] { return link_->DataSource(); },
                                     [this](TDataSource* const& s) { link_->SetDataSource(s); }),
      VisibleButtons([this] { return visible_; },
                     [this](const TButtonSet& set) {
                         visible_ = set;
                         for (int b = nbFirst; b <= nbLast; ++b)
                             buttons_[b]->setVisible(set.Contains(static_cast<TNavigateBtn>(b)));
                     }) {
    TabStop = false;
    auto* panel = new QWidget;
    panel->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int b = nbFirst; b <= nbLast; ++b) {
        auto* button = new QToolButton(panel);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(NavigatorGlyph(static_cast<TNavigateBtn>(b)));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QObject::connect(button, &QToolButton::clicked, panel,
                         [this, b] { BtnClick(static_cast<TNavigateBtn>(b)); });
        layout->addWidget(button);
        buttons_[b] = button;
    }
    SetWidget(panel);
    link_ = std::make_unique<Link>(this);
    VisibleButtons = TButtonSet() << nbFirst << nbPrior << nbNext << nbLast;
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
    link_.reset();
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    TDataSet* ds = link_->DataSet();
    if (!ds) return;
    CallHandler([&] {
        switch (button) {
        case nbFirst:
            ds->First();
            break;
        case nbPrior:
            ds->Prior();
            break;
        case nbNext:
            ds->Next();
            break;
        case nbLast:
            ds->Last();
            break;
        }
    });
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const {
    return buttons_[button]->isEnabled();
}

void TDBNavigator::UpdateButtons() {
    if (!link_) return;
    TDataSet* ds = link_->DataSet();
    const bool active = link_->Active();
    const bool up = active && !ds->Bof();
    const bool down = active && !ds->Eof();
    buttons_[nbFirst]->setEnabled(up);
    buttons_[nbPrior]->setEnabled(up);
    buttons_[nbNext]->setEnabled(down);
    buttons_[nbLast]->setEnabled(down);
}

bool TDBNavigator::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "DataSource") {
        TDataSource* s = FindSource(this, value);
        if (!s) return false;
        DataSource = s;
        return true;
    }
    if (name == "VisibleButtons" && value.kind == TPropValue::Kind::Set) {
        TButtonSet set;
        for (const std::string& item : value.items) {
            if (item == "nbFirst")
                set << nbFirst;
            else if (item == "nbPrior")
                set << nbPrior;
            else if (item == "nbNext")
                set << nbNext;
            else if (item == "nbLast")
                set << nbLast;
            else
                return false;
        }
        VisibleButtons = set;
        return true;
    }
    return TWinControl::SetProperty(name, value);
}

void TDBNavigator::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && link_ && component == link_->DataSource())
        link_->SetDataSource(nullptr);
    TWinControl::Notification(component, operation);
}

void RegisterDBCtrls() {
    RegisterClass("TDBEdit", [](TComponent* owner) -> TComponent* { return new TDBEdit(owner); });
    RegisterClass("TDBNavigator",
                  [](TComponent* owner) -> TComponent* { return new TDBNavigator(owner); });
}

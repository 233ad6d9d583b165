// The choice box's behaviour: which user actions choose an entry, complete the text,
// and fire OnChange. Qt's own completion and insertion are off; the widget only shows
// the state kept here.
#include "StdCtrls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>

class ComboWidget : public QComboBox {
public:
    ComboWidget() {
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        setCompleter(nullptr);
        setDuplicatesEnabled(true);
        setFocusPolicy(Qt::StrongFocus);
    }
};

class ComboRules : public QObject {
public:
    explicit ComboRules(TComboBox* owner) : owner_(owner), combo_(owner->combo_) {
        combo_->installEventFilter(this);
        combo_->lineEdit()->installEventFilter(this);
        // Installed after the popup's own filters, so these run first.
        combo_->view()->installEventFilter(this);
        combo_->view()->viewport()->installEventFilter(this);
    }

    // Puts the entries into the widget; the text and the chosen entry stay.
    void ItemsChanged() {
        if (owner_->items_.Count() == 0) index_ = -1;
        if (index_ >= owner_->items_.Count()) index_ = -1;
        QLineEdit* edit = combo_->lineEdit();
        QString text = edit->text();
        int cursor = edit->cursorPosition();
        {
            QSignalBlocker block(combo_);
            combo_->clear();
            for (const std::string& s : owner_->items_.Items())
                combo_->addItem(QString::fromStdString(s));
        }
        Show(text, cursor, 0);
    }

    int Index() const { return index_; }
    void SetIndex(int i) {
        index_ = i >= 0 && i < owner_->items_.Count() ? i : -1;
        Show(index_ >= 0 ? Entry(index_) : QString(), -1, 0);
    }
    void SetText(const QString& text) {
        index_ = owner_->items_.IndexOf(text.toStdString());
        Show(text, -1, 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (forwarding_ || !combo_->isEnabled()) return false;
        bool inList = watched == combo_->view() || watched == combo_->view()->viewport();
        if (e->type() == QEvent::KeyPress) return Key(static_cast<QKeyEvent*>(e), inList);
        if (e->type() == QEvent::InputMethod && !inList) {
            auto* im = static_cast<QInputMethodEvent*>(e);
            if (im->commitString().isEmpty()) return false;
            for (QChar c : im->commitString())
                Type(c);
            return true;
        }
        if (inList && watched == combo_->view()->viewport() &&
            e->type() == QEvent::MouseButtonRelease) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton) return false;
            QModelIndex at = combo_->view()->indexAt(m->position().toPoint());
            if (!at.isValid()) return true;
            combo_->hidePopup();
            Choose(at.row(), true);
            return true;
        }
        return false;
    }

private:
    QString Entry(int i) const { return QString::fromStdString(owner_->items_.Strings(i)); }
    QLineEdit* Edit() const { return combo_->lineEdit(); }

    // Shows `text` with the caret at `caret` (-1: the end) and `selected` characters
    // highlighted after it.
    void Show(const QString& text, int caret, int selected) {
        QSignalBlocker block(combo_);
        QSignalBlocker blockEdit(Edit());
        if (combo_->currentIndex() != index_) combo_->setCurrentIndex(index_);
        Edit()->setText(text);
        int at = caret < 0 ? static_cast<int>(text.size()) : std::min<int>(caret, text.size());
        if (selected > 0)
            Edit()->setSelection(at, selected);
        else
            Edit()->setCursorPosition(at);
        if (combo_->view()->isVisible() && index_ >= 0)
            combo_->view()->setCurrentIndex(combo_->model()->index(index_, 0));
    }

    void Fire() {
        if (owner_->OnChange) CallHandler([this] { owner_->OnChange(owner_); });
    }

    void Choose(int i, bool always) {
        bool changed = i != index_;
        index_ = i;
        Show(Entry(i), -1, 0);
        if (changed || always) Fire();
    }

    // Selection bounds of the edit: [start, end).
    void Selection(int& start, int& end) const {
        if (Edit()->hasSelectedText()) {
            start = Edit()->selectionStart();
            end = start + static_cast<int>(Edit()->selectedText().size());
        } else {
            start = end = Edit()->cursorPosition();
        }
    }

    void Type(QChar c) {
        int start, end;
        Selection(start, end);
        QString text = Edit()->text();
        QString typed = text.left(start) + c + text.mid(end);
        int caret = start + 1;
        // Completion looks at what has been typed up to the caret.
        QString prefix = typed.left(caret);
        for (int i = 0; i < owner_->items_.Count(); ++i) {
            QString entry = Entry(i);
            if (!entry.startsWith(prefix, Qt::CaseInsensitive)) continue;
            bool changed = i != index_;
            index_ = i;
            QString shown = prefix + entry.mid(prefix.size());
            Show(shown, caret, static_cast<int>(shown.size()) - caret);
            if (changed) Fire();
            return;
        }
        index_ = -1;
        Show(typed, caret, 0);
        Fire();
    }

    void Backspace() {
        int start, end;
        Selection(start, end);
        QString text = Edit()->text();
        if (start != end) {
            text.remove(start, end - start);
        } else if (start > 0) {
            text.remove(start - 1, 1);
            --start;
        }
        index_ = -1;
        Show(text, start, 0);
        Fire();
    }

    void Step(int delta) {
        int n = owner_->items_.Count();
        if (n == 0) return;
        int i = index_ < 0 ? 0 : std::clamp(index_ + delta, 0, n - 1);
        if (i == index_) return;
        Choose(i, false);
    }

    bool Key(QKeyEvent* e, bool inList) {
        Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        int key = e->key();
        if ((key == Qt::Key_Down && mods == Qt::AltModifier) || (key == Qt::Key_F4 && !mods)) {
            if (combo_->view()->isVisible())
                combo_->hidePopup();
            else
                owner_->SetDroppedDown(true);
            return true;
        }
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (mods & ~Qt::ShiftModifier) return inList;
            Step(key == Qt::Key_Up ? -1 : 1);
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (!inList) return false;
            Step(key == Qt::Key_PageUp ? -8 : 8);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            if (combo_->view()->isVisible()) combo_->hidePopup();
            // Enter must not reach Qt's own handling, which would add the text as an entry.
            return key != Qt::Key_Escape || inList;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (inList) combo_->hidePopup();
            return false;
        case Qt::Key_Backspace:
            if (mods & (Qt::ControlModifier | Qt::AltModifier)) break;
            Backspace();
            return true;
        default:
            break;
        }
        QString t = e->text();
        if (!t.isEmpty() && t[0].isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
            for (QChar c : t)
                Type(c);
            return true;
        }
        if (inList) return false;
        // Everything else is the edit's own (caret moves, Delete, cut, paste, undo): a change
        // of the text it makes fires with the new text.
        QString before = Edit()->text();
        forwarding_ = true;
        QApplication::sendEvent(Edit(), e);
        forwarding_ = false;
        if (Edit()->text() != before) {
            index_ = -1;
            Fire();
        }
        return true;
    }

    TComboBox* owner_;
    ComboWidget* combo_;
    int index_ = -1;
    bool forwarding_ = false;
};

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner), Items(&items_),
      ItemIndex([this] { return rules_->Index(); }, [this](const int& i) { rules_->SetIndex(i); }),
      Text([this] { return combo_->lineEdit()->text().toStdString(); },
           [this](const std::string& s) { rules_->SetText(QString::fromStdString(s)); }) {
    TabStop = true;
    combo_ = new ComboWidget;
    SetWidget(combo_);
    rules_ = std::make_unique<ComboRules>(this);
    items_.OnChange = [this] { rules_->ItemsChanged(); };
}

TComboBox::~TComboBox() {
    items_.OnChange = nullptr;
    combo_->removeEventFilter(rules_.get());
    combo_->lineEdit()->removeEventFilter(rules_.get());
    combo_->view()->removeEventFilter(rules_.get());
    combo_->view()->viewport()->removeEventFilter(rules_.get());
}

bool TComboBox::DroppedDown() const {
    return combo_->view()->isVisible();
}

void TComboBox::SetDroppedDown(bool down) {
    if (down == DroppedDown()) return;
    if (down) {
        combo_->showPopup();
        if (rules_->Index() >= 0)
            combo_->view()->setCurrentIndex(combo_->model()->index(rules_->Index(), 0));
    } else {
        combo_->hidePopup();
    }
}

bool TComboBox::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Items.Strings" && value.kind == K::Strings) {
        items_.Clear();
        for (const std::string& s : value.items)
            items_.Add(s);
        return true;
    }
    if (name == "Text" && value.kind == K::String) {
        Text = value.text;
        return true;
    }
    if (name == "ItemIndex" && value.kind == K::Integer) {
        ItemIndex = static_cast<int>(value.integer);
        return true;
    }
    if (name == "Style") return value.kind == K::Ident && value.text == "csDropDown";
    if (name == "Sorted") return !PropAsBool(value);
    if (name == "ItemHeight" || name == "DropDownCount" || name == "AutoComplete" ||
        name == "ImeName" || name == "ImeMode")
        return true;
    return TWinControl::SetProperty(name, value);
}

bool TComboBox::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnChange") return AssignEvent(OnChange, method);
    return TWinControl::SetEvent(name, method);
}

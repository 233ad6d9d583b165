#include "StdCtrls.h"

#include "Forms.h"
#include "Mask.h"

#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

namespace {
// Masks a password with the control's own character rather than the style's dot.
class PasswordStyle : public QProxyStyle {
public:
    explicit PasswordStyle(char16_t c) : c_(c) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return c_;
        if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

private:
    char16_t c_;
};

// The character a key gives to OnKeyPress; 0 for keys that give none (arrows, Delete).
char16_t KeyChar(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    if (e->modifiers() & Qt::ControlModifier) {
        if (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
            return static_cast<char16_t>(e->key() - Qt::Key_A + 1);
        return 0;
    }
    QString t = e->text();
    if (t.isEmpty() || !t[0].isPrint()) return 0;
    return t[0].unicode();
}

int KeyFor(char16_t c) {
    switch (c) {
    case 13:
        return Qt::Key_Return;
    case 8:
        return Qt::Key_Backspace;
    case 27:
        return Qt::Key_Escape;
    default:
        return Qt::Key_unknown;
    }
}
} // namespace

// --- TLabel

TLabel::TLabel(TComponent* owner)
    : TControl(owner),
      Caption([this] { return label_->text().toStdString(); },
              [this](const std::string& s) { label_->setText(QString::fromStdString(s)); }) {
    label_ = new QLabel;
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setFocusPolicy(Qt::NoFocus);
    SetWidget(label_);
}

bool TLabel::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "Caption" && value.kind == TPropValue::Kind::String) {
        Caption = value.text;
        return true;
    }
    // The layout's sizes are used as stored.
    if (name == "AutoSize" || name == "Transparent" || name == "Layout" || name == "WordWrap")
        return true;
    return TControl::SetProperty(name, value);
}

// --- TGroupBox

TGroupBox::TGroupBox(TComponent* owner)
    : TWinControl(owner),
      Caption([this] { return box_->title().toStdString(); },
              [this](const std::string& s) { box_->setTitle(QString::fromStdString(s)); }) {
    box_ = new QGroupBox;
    box_->setFocusPolicy(Qt::NoFocus);
    SetWidget(box_);
}

bool TGroupBox::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "Caption" && value.kind == TPropValue::Kind::String) {
        Caption = value.text;
        return true;
    }
    return TWinControl::SetProperty(name, value);
}

// --- TEdit

class EditWidget : public QLineEdit {
public:
    explicit EditWidget(TEdit* owner) : owner_(owner) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        char16_t key = KeyChar(e);
        if (key && owner_->OnKeyPress) {
            char16_t k = key;
            try {
                owner_->OnKeyPress(owner_, k);
            } catch (...) {
                // As on the platform, a failed handler ends the key's handling.
                HandleExceptionInFlight();
                k = 0;
            }
            if (k == 0) {
                e->accept();
                return;
            }
            if (k != key) {
                QKeyEvent replaced(QEvent::KeyPress, KeyFor(k),
                                   e->modifiers() & ~Qt::ControlModifier, QString(QChar(k)));
                QLineEdit::keyPressEvent(&replaced);
                e->setAccepted(replaced.isAccepted());
                return;
            }
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        if (owner_->AutoSelect && e->reason() != Qt::MouseFocusReason) selectAll();
    }

private:
    TEdit* owner_;
};

TEdit::TEdit(TComponent* owner)
    : TWinControl(owner),
      Text([this] { return edit_->text().toStdString(); },
           [this](const std::string& s) { edit_->setText(QString::fromStdString(s)); }),
      PasswordChar([this] { return passwordChar_; },
                   [this](const char16_t& c) {
                       passwordChar_ = c;
                       if (c) {
                           auto* style = new PasswordStyle(c);
                           style->setParent(edit_);
                           edit_->setStyle(style);
                           edit_->setEchoMode(QLineEdit::Password);
                       } else {
                           edit_->setEchoMode(QLineEdit::Normal);
                       }
                   }),
      MaxLength([this] { return edit_->maxLength() == 32767 ? 0 : edit_->maxLength(); },
                [this](const int& n) { edit_->setMaxLength(n > 0 ? n : 32767); }),
      ReadOnly([this] { return edit_->isReadOnly(); },
               [this](const bool& r) { edit_->setReadOnly(r); }) {
    TabStop = true;
    edit_ = new EditWidget(this);
    edit_->setFocusPolicy(Qt::StrongFocus);
    SetWidget(edit_);
    QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString&) {
        if (OnChange) CallHandler([this] { OnChange(this); });
    });
}

void TEdit::SelectAll() {
    edit_->selectAll();
}
int TEdit::SelStart() const {
    return edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
}
int TEdit::SelLength() const {
    return edit_->selectedText().size();
}

bool TEdit::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Text" && value.kind == K::String) {
        Text = value.text;
        return true;
    }
    if (name == "PasswordChar") {
        QString s = QString::fromStdString(value.text);
        if (value.kind == K::String && s.size() <= 1) {
            PasswordChar = s.isEmpty() ? char16_t(0) : s[0].unicode();
            return true;
        }
        if (value.kind == K::Integer && value.integer >= 0 && value.integer <= 0xFFFF) {
            PasswordChar = static_cast<char16_t>(value.integer);
            return true;
        }
        return false;
    }
    if (name == "MaxLength" && value.kind == K::Integer) {
        MaxLength = static_cast<int>(value.integer);
        return true;
    }
    if (name == "ReadOnly") {
        ReadOnly = PropAsBool(value);
        return true;
    }
    if (name == "AutoSelect") {
        AutoSelect = PropAsBool(value);
        return true;
    }
    if (name == "ImeName" || name == "ImeMode" || name == "AutoSize" || name == "BorderStyle")
        return true;
    return TWinControl::SetProperty(name, value);
}

bool TEdit::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnKeyPress") return AssignEvent(OnKeyPress, method);
    if (name == "OnChange") return AssignEvent(OnChange, method);
    return TWinControl::SetEvent(name, method);
}

void RegisterStdCtrls() {
    RegisterClass("TLabel", [](TComponent* o) { return new TLabel(o); });
    RegisterClass("TGroupBox", [](TComponent* o) { return new TGroupBox(o); });
    RegisterClass("TEdit", [](TComponent* o) { return new TEdit(o); });
    RegisterClass("TMaskEdit", [](TComponent* o) { return new TMaskEdit(o); });
    RegisterClass("TComboBox", [](TComponent* o) { return new TComboBox(o); });
}

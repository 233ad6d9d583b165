#include "Controls.h"

#include "Exception.h"
#include "Forms.h"
#include "GraphicsQt.h"
#include "LayoutParser.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>

namespace {
// Tells the control when the window system resized its widget (a form being maximized).
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* w, TControl* c) : QObject(w), control_(c) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) {
            auto* r = static_cast<QResizeEvent*>(e);
            control_->WidgetResized(r->size().width(), r->size().height());
        }
        return false;
    }

private:
    TControl* control_;
};

const std::pair<const char*, TAlign> kAligns[] = {{"alNone", alNone},     {"alTop", alTop},
                                                  {"alBottom", alBottom}, {"alLeft", alLeft},
                                                  {"alRight", alRight},   {"alClient", alClient}};
} // namespace

bool IdentToAlign(const std::string& ident, TAlign& align) {
    for (auto& a : kAligns)
        if (ident == a.first) {
            align = a.second;
            return true;
        }
    return false;
}

// --- TControl

TControl::TControl(TComponent* owner)
    : TComponent(owner),
      Left([this] { return left_; }, [this](const int& v) { SetBounds(v, top_, width_, height_); }),
      Top([this] { return top_; }, [this](const int& v) { SetBounds(left_, v, width_, height_); }),
      Width([this] { return width_; },
            [this](const int& v) { SetBounds(left_, top_, v, height_); }),
      Height([this] { return height_; },
             [this](const int& v) { SetBounds(left_, top_, width_, v); }),
      Enabled([this] { return enabled_; },
              [this](const bool& v) {
                  if (v == enabled_) return;
                  enabled_ = v;
                  if (widget_) widget_->setEnabled(v);
                  EnabledChanged();
              }),
      Visible([this] { return visible_; },
              [this](const bool& v) {
                  if (v == visible_) return;
                  visible_ = v;
                  ApplyVisible();
                  if (parent_ && align_ != alNone) parent_->AlignControls();
              }),
      Align([this] { return align_; },
            [this](const TAlign& a) {
                if (a == align_) return;
                align_ = a;
                if (parent_) parent_->AlignControls();
            }),
      Color([this] { return color_; },
            [this](const TColor& c) {
                color_ = c;
                ColorChanged();
            }),
      font_(new TFont) {
    font_->OnChange = [this] {
        if (!inheritingFont_) ParentFont = false;
        FontChanged();
    };
}

TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    delete widget_.data();
    font_->OnChange = nullptr;
    delete font_;
}

void TControl::SetWidget(QWidget* w) {
    widget_ = w;
    new ResizeWatcher(w, this);
    w->setEnabled(enabled_);
    ApplyGeometry();
    FontChanged();
}

void TControl::ApplyGeometry() {
    if (!widget_) return;
    if (IsWindow()) {
        widget_->resize(width_, height_);
    } else {
        widget_->setGeometry(left_, top_, width_, height_);
    }
}

void TControl::ApplyVisible() {
    if (!widget_) return;
    // A control without a parent stays hidden rather than becoming a window of its own.
    if (parent_ || IsWindow())
        widget_->setVisible(visible_);
    else
        widget_->hide();
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (widget_) widget_->setParent(parent ? parent->Widget() : nullptr);
    if (parent) parent->InsertControl(this);
    ApplyGeometry();
    ApplyVisible();
    InheritFont();
    if (parent && align_ != alNone) parent->AlignControls();
}

bool TControl::SetParentComponent(TComponent* parent) {
    auto* p = dynamic_cast<TWinControl*>(parent);
    if (!p) return false;
    SetParent(p);
    return true;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    bool changed = left != left_ || top != top_ || width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (changed) ApplyGeometry();
    if (loading_) return;
    if (width_ != shownWidth_ || height_ != shownHeight_) NotifySize();
    if (changed && parent_ && align_ != alNone) parent_->AlignControls();
}

void TControl::WidgetResized(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    if (!loading_) NotifySize();
}

void TControl::NotifySize() {
    shownWidth_ = width_;
    shownHeight_ = height_;
    if (auto* self = dynamic_cast<TWinControl*>(this)) self->AlignControls();
    SizeChanged();
}

void TControl::Loaded() {
    loading_ = false;
    // The size as read is the one the handlers start from.
    shownWidth_ = width_;
    shownHeight_ = height_;
}

void TControl::InheritFont() {
    if (!ParentFont || !parent_) return;
    inheritingFont_ = true;
    font_->Assign(*parent_->Font());
    inheritingFont_ = false;
}

void TControl::FontChanged() {
    if (!widget_) return;
    widget_->setFont(ToQFont(*font_));
    // The disabled look keeps the style's grey.
    QPalette pal = widget_->palette();
    QColor c = ToQColor(font_->Color);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::WindowText, c);
        pal.setColor(g, QPalette::Text, c);
        pal.setColor(g, QPalette::ButtonText, c);
    }
    widget_->setPalette(pal);
}

// A known property with a value it cannot take.
[[noreturn]] static void InvalidValue() {
    throw EReadError("Invalid property value");
}

bool TControl::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    auto integer = [&](int& out) {
        if (value.kind != K::Integer) InvalidValue();
        out = static_cast<int>(value.integer);
        return true;
    };
    int l = left_, t = top_, w = width_, h = height_;
    if (name == "Left" || name == "Top" || name == "Width" || name == "Height") {
        int& target = name == "Left" ? l : name == "Top" ? t : name == "Width" ? w : h;
        if (!integer(target)) return false;
        SetBounds(l, t, w, h);
        return true;
    }
    if (name == "Enabled") {
        Enabled = PropAsBool(value);
        return true;
    }
    if (name == "Visible") {
        Visible = PropAsBool(value);
        return true;
    }
    if (name == "Align") {
        TAlign a;
        if (value.kind != K::Ident || !IdentToAlign(value.text, a)) InvalidValue();
        Align = a;
        return true;
    }
    if (name == "Color") {
        TColor c;
        if (value.kind == K::Integer)
            c = static_cast<TColor>(value.integer);
        else if (value.kind != K::Ident || !IdentToColor(value.text, c))
            InvalidValue();
        Color = c;
        return true;
    }
    if (name == "ParentFont") {
        ParentFont = PropAsBool(value);
        InheritFont();
        return true;
    }
    if (name.rfind("Font.", 0) == 0) {
        if (!SetFontProperty(*font_, name.substr(5), value)) InvalidValue();
        font_->Changed();
        return true;
    }
    // Mouse pointer shape and tool tips: the desktop's defaults are kept.
    if (name == "Cursor" || name == "Hint" || name == "ShowHint" || name == "ParentShowHint")
        return true;
    return TComponent::SetProperty(name, value);
}

// --- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    // Children owned elsewhere keep their widgets.
    for (TControl* c : controls_) {
        c->parent_ = nullptr;
        if (c->widget_) {
            c->widget_->hide();
            c->widget_->setParent(nullptr);
        }
    }
    controls_.clear();
}

void TWinControl::InsertControl(TControl* c) {
    controls_.push_back(c);
    // Each new windowed child goes to the end of the tab order, as the platform numbers them.
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->TabOrder < 0) {
        int n = 0;
        for (TControl* o : controls_)
            if (dynamic_cast<TWinControl*>(o)) ++n;
        w->TabOrder = n - 1;
    }
}

void TWinControl::RemoveControl(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

bool TWinControl::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "TabOrder" && value.kind == TPropValue::Kind::Integer) {
        TabOrder = static_cast<int>(value.integer);
        return true;
    }
    if (name == "TabStop") {
        TabStop = PropAsBool(value);
        return true;
    }
    return TControl::SetProperty(name, value);
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->Parent()) {
        // A window counts as shown when the desktop shows it, however it was shown.
        bool shown = c->IsWindow() ? c->widget_ && c->widget_->isVisible() : c->visible_;
        if (!c->enabled_ || !shown) return false;
    }
    return true;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw Exception("Cannot focus a disabled or invisible window");
    if (QWidget* w = FocusWidget()) {
        if (QWidget* win = w->window(); win && !win->isActiveWindow()) win->activateWindow();
        w->setFocus(Qt::OtherFocusReason);
    }
}

bool TWinControl::Focused() const {
    QWidget* w = FocusWidget();
    return w && w->hasFocus();
}

TRect TWinControl::ClientRect() const {
    return TRect{0, 0, Width(), Height()};
}

void TWinControl::FontChanged() {
    TControl::FontChanged();
    for (TControl* c : controls_)
        c->InheritFont();
}

void TWinControl::AlignControls() {
    if (Loading()) return;
    if (aligning_) {
        realignPending_ = true;
        return;
    }
    aligning_ = true;
    // A child's resize handler may change its own size; another pass places the rest again.
    for (int pass = 0; pass < 8; ++pass) {
        realignPending_ = false;
        TRect r = ClientRect();
        auto pick = [&](TAlign a) {
            std::vector<TControl*> v;
            for (TControl* c : controls_)
                if (c->align_ == a && c->visible_) v.push_back(c);
            return v;
        };
        auto tops = pick(alTop);
        std::stable_sort(tops.begin(), tops.end(),
                         [](TControl* a, TControl* b) { return a->top_ < b->top_; });
        for (TControl* c : tops) {
            c->SetBounds(r.Left, r.Top, r.Width(), c->height_);
            r.Top += c->height_;
        }
        auto bottoms = pick(alBottom);
        std::stable_sort(bottoms.begin(), bottoms.end(),
                         [](TControl* a, TControl* b) { return a->top_ > b->top_; });
        for (TControl* c : bottoms) {
            r.Bottom -= c->height_;
            c->SetBounds(r.Left, r.Bottom, r.Width(), c->height_);
        }
        auto lefts = pick(alLeft);
        std::stable_sort(lefts.begin(), lefts.end(),
                         [](TControl* a, TControl* b) { return a->left_ < b->left_; });
        for (TControl* c : lefts) {
            c->SetBounds(r.Left, r.Top, c->width_, r.Height());
            r.Left += c->width_;
        }
        auto rights = pick(alRight);
        std::stable_sort(rights.begin(), rights.end(),
                         [](TControl* a, TControl* b) { return a->left_ > b->left_; });
        for (TControl* c : rights) {
            r.Right -= c->width_;
            c->SetBounds(r.Right, r.Top, c->width_, r.Height());
        }
        for (TControl* c : pick(alClient))
            c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
        if (!realignPending_) break;
    }
    aligning_ = false;
}

void TWinControl::CollectTabStops(std::vector<TWinControl*>& out) const {
    std::vector<TWinControl*> children;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) children.push_back(w);
    std::stable_sort(children.begin(), children.end(),
                     [](TWinControl* a, TWinControl* b) { return a->TabOrder < b->TabOrder; });
    for (TWinControl* w : children) {
        if (w->TabStop) out.push_back(w);
        w->CollectTabStops(out);
    }
}

void CallHandler(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        HandleExceptionInFlight();
    }
}

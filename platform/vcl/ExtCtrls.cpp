#include "ExtCtrls.h"

#include "GraphicsQt.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

// --- TPanel

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TPanel* owner) : owner_(owner) {
        setAutoFillBackground(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect().adjusted(0, 0, -1, -1);
        auto bevel = [&](TBevelCut cut) {
            if (cut == bvNone) return;
            QColor light = ToQColor(static_cast<TColor>(0x80000014)); // button highlight
            QColor dark = ToQColor(static_cast<TColor>(0x80000010));  // button shadow
            QColor topLeft = cut == bvRaised ? light : dark;
            QColor bottomRight = cut == bvRaised ? dark : light;
            p.setPen(topLeft);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
            r.adjust(1, 1, -1, -1);
        };
        bevel(owner_->BevelOuter);
        bevel(owner_->BevelInner);
        if (!owner_->caption_.empty()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(owner_->caption_));
        }
    }

private:
    TPanel* owner_;
};

TPanel::TPanel(TComponent* owner)
    : TWinControl(owner), Caption([this] { return caption_; },
                                  [this](const std::string& s) {
                                      caption_ = s;
                                      panel_->update();
                                  }) {
    panel_ = new PanelWidget(this);
    SetWidget(panel_);
    ColorChanged();
}

TRect TPanel::ClientRect() const {
    int b = BevelWidth();
    return TRect{b, b, Width - b, Height - b};
}

void TPanel::SizeChanged() {
    if (OnResize) CallHandler([this] { OnResize(this); });
}

void TPanel::ColorChanged() {
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, ToQColor(color_));
    panel_->setPalette(pal);
}

bool TPanel::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Caption" && value.kind == K::String) {
        Caption = value.text;
        return true;
    }
    if (name == "BevelOuter" || name == "BevelInner") {
        TBevelCut cut;
        if (value.kind != K::Ident) return false;
        if (value.text == "bvNone")
            cut = bvNone;
        else if (value.text == "bvLowered")
            cut = bvLowered;
        else if (value.text == "bvRaised")
            cut = bvRaised;
        else
            return false;
        (name == "BevelOuter" ? BevelOuter : BevelInner) = cut;
        panel_->update();
        return true;
    }
    return TWinControl::SetProperty(name, value);
}

bool TPanel::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnResize") return AssignEvent(OnResize, method);
    return TWinControl::SetEvent(name, method);
}

// --- TSplitter

class SplitterWidget : public QWidget {
public:
    explicit SplitterWidget(TSplitter* owner) : owner_(owner) { setFocusPolicy(Qt::NoFocus); }
    void UpdateCursor() {
        TAlign a = owner_->Align;
        setCursor(a == alLeft || a == alRight ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        start_ = e->globalPosition().toPoint();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !dragging_) return;
        dragging_ = false;
        QPoint d = e->globalPosition().toPoint() - start_;
        TAlign a = owner_->Align;
        owner_->DragBy(a == alLeft || a == alRight ? d.x() : d.y());
    }

private:
    TSplitter* owner_;
    bool dragging_ = false;
    QPoint start_;
};

TSplitter::TSplitter(TComponent* owner) : TControl(owner) {
    splitter_ = new SplitterWidget(this);
    SetWidget(splitter_);
    SetBounds(0, 0, 3, 100);
    Align = alLeft;
    splitter_->UpdateCursor();
}

TControl* TSplitter::ResizedControl() const {
    TWinControl* p = Parent();
    if (!p) return nullptr;
    TAlign a = Align;
    for (TControl* c : p->Controls()) {
        if (c == this || c->Align() != a || !c->Visible()) continue;
        bool adjoins = (a == alTop && c->Top + c->Height == Top) ||
                       (a == alBottom && c->Top == Top + Height) ||
                       (a == alLeft && c->Left + c->Width == Left) ||
                       (a == alRight && c->Left == Left + Width);
        if (adjoins) return c;
    }
    return nullptr;
}

void TSplitter::DragBy(int delta) {
    TControl* c = ResizedControl();
    TWinControl* p = Parent();
    if (!c || !p || delta == 0) return;
    TAlign a = Align;
    bool vertical = a == alTop || a == alBottom;
    int size = vertical ? c->Height : c->Width;
    int wanted = size + (a == alTop || a == alLeft ? delta : -delta);
    // Room that the other aligned controls on this axis leave, keeping MinSize for the rest.
    TRect client = p->ClientRect();
    int room = vertical ? client.Height() : client.Width();
    for (TControl* o : p->Controls()) {
        if (o == c || !o->Visible()) continue;
        TAlign oa = o->Align;
        if (vertical && (oa == alTop || oa == alBottom)) room -= o->Height;
        if (!vertical && (oa == alLeft || oa == alRight)) room -= o->Width;
    }
    int most = std::max(0, room - MinSize);
    if (wanted > most) wanted = most;
    if (wanted < MinSize) wanted = 0;
    if (vertical)
        c->Height = wanted;
    else
        c->Width = wanted;
    if (OnMoved) CallHandler([this] { OnMoved(this); });
}

bool TSplitter::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "MinSize" && value.kind == TPropValue::Kind::Integer) {
        MinSize = static_cast<int>(value.integer);
        return true;
    }
    if (name == "Beveled" || name == "AutoSnap" || name == "ResizeStyle") return true;
    bool ok = TControl::SetProperty(name, value);
    if (name == "Align") splitter_->UpdateCursor();
    return ok;
}

bool TSplitter::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnMoved") return AssignEvent(OnMoved, method);
    return TControl::SetEvent(name, method);
}

void RegisterExtCtrls() {
    RegisterClass("TPanel", [](TComponent* o) { return new TPanel(o); });
    RegisterClass("TSplitter", [](TComponent* o) { return new TSplitter(o); });
}

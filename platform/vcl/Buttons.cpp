#include "Buttons.h"

#include "GraphicsQt.h"
#include "LayoutParser.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

class SpeedButtonWidget : public QWidget {
public:
    explicit SpeedButtonWidget(TSpeedButton* owner) : owner_(owner) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        down_ = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !down_) return;
        down_ = false;
        update();
        if (rect().contains(e->position().toPoint())) owner_->Click();
    }
    void enterEvent(QEnterEvent*) override {
        hot_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hot_ = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect().adjusted(0, 0, -1, -1);
        if (!owner_->Flat || hot_ || down_) {
            QColor light = ToQColor(static_cast<TColor>(0x80000014));
            QColor dark = ToQColor(static_cast<TColor>(0x80000010));
            p.setPen(down_ ? dark : light);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(down_ ? light : dark);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        }
        const QImage& g = owner_->glyph_;
        QString text = QString::fromStdString(owner_->caption_);
        QFontMetrics fm(font());
        int shift = down_ ? 1 : 0;
        int spacing = 4;
        int textH = text.isEmpty() ? 0 : fm.height();
        if (owner_->Layout == blGlyphTop) {
            int block = g.height() + (g.isNull() || text.isEmpty() ? 0 : spacing) + textH;
            int y = (height() - block) / 2 + shift;
            if (!g.isNull()) {
                p.drawImage((width() - g.width()) / 2 + shift, y, g);
                y += g.height() + spacing;
            }
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(QRect(shift, y, width(), textH), Qt::AlignHCenter | Qt::AlignTop, text);
        } else {
            int x =
                (width() - g.width() - (g.isNull() ? 0 : spacing) - fm.horizontalAdvance(text)) / 2;
            if (!g.isNull()) {
                p.drawImage(x + shift, (height() - g.height()) / 2 + shift, g);
                x += g.width() + spacing;
            }
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(QRect(x + shift, shift, width() - x, height()), Qt::AlignVCenter, text);
        }
    }

private:
    TSpeedButton* owner_;
    bool down_ = false;
    bool hot_ = false;
};

TSpeedButton::TSpeedButton(TComponent* owner)
    : TControl(owner), Caption([this] { return caption_; },
                               [this](const std::string& s) {
                                   caption_ = s;
                                   button_->update();
                               }) {
    button_ = new SpeedButtonWidget(this);
    SetWidget(button_);
}

void TSpeedButton::Click() {
    if (OnClick) CallHandler([this] { OnClick(this); });
}

void TSpeedButton::SetGlyphData(const std::vector<uint8_t>& data) {
    if (data.size() < 4) throw EReadError("Invalid glyph data: too short");
    uint32_t n = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    if (n > data.size() - 4) throw EReadError("Invalid glyph data: length beyond the data");
    QImage image;
    if (!image.loadFromData(data.data() + 4, static_cast<int>(n), "BMP") || image.isNull())
        throw EReadError("Invalid glyph data: not a bitmap");
    image = image.convertToFormat(QImage::Format_ARGB32);
    QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
    glyph_ = image;
    button_->update();
}

bool TSpeedButton::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Caption" && value.kind == K::String) {
        Caption = value.text;
        return true;
    }
    if (name == "Flat") {
        Flat = PropAsBool(value);
        return true;
    }
    if (name == "Layout" && value.kind == K::Ident) {
        static const std::pair<const char*, TButtonLayout> kinds[] = {
            {"blGlyphLeft", blGlyphLeft},
            {"blGlyphRight", blGlyphRight},
            {"blGlyphTop", blGlyphTop},
            {"blGlyphBottom", blGlyphBottom}};
        for (auto& k : kinds)
            if (value.text == k.first) {
                Layout = k.second;
                return true;
            }
        return false;
    }
    if (name == "Glyph.Data" && value.kind == K::Binary) {
        SetGlyphData(value.bytes);
        return true;
    }
    if (name == "NumGlyphs" || name == "Spacing" || name == "Margin" || name == "Transparent")
        return true;
    return TControl::SetProperty(name, value);
}

bool TSpeedButton::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnClick") return AssignEvent(OnClick, method);
    return TControl::SetEvent(name, method);
}

void RegisterButtons() {
    RegisterClass("TSpeedButton", [](TComponent* o) { return new TSpeedButton(o); });
}

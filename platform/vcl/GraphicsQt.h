#pragma once
// Conversions between the platform's drawing types and Qt's, for the controls' code.
#include "Graphics.h"

#include <QColor>
#include <QFont>
#include <QRect>

QColor ToQColor(TColor color);
// Fonts are resolved once per distinct look; the reference stays valid for the process.
const QFont& ToQFont(const TFont& font);
// TRect's right and bottom edges are exclusive.
inline QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}
inline TRect FromQRect(const QRect& r) {
    return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

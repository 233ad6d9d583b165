// The layout names the Windows Song typeface; this desktop draws Chinese with
// WenQuanYi Micro Hei, so the name is mapped to it and no text shows as boxes.
#include <QApplication>
#include <QFont>

void SetupCjkFont() {
    const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
    for (const char* name : {"宋体", "SimSun", "新宋体", "NSimSun", "MS Sans Serif", "Tahoma"})
        QFont::insertSubstitution(QString::fromUtf8(name), cjk);
    QFont base = QApplication::font();
    base.setFamilies({cjk});
    QApplication::setFont(base);
}

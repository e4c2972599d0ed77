#include "ui/distancelabel.h"

TOVDistanceLabel::TOVDistanceLabel(int index, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblDistance%1").arg(index));
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TOVDistanceLabel::ShowDistance(const QString& text, bool infinity, int height) {
    QFont f = parentWidget() ? parentWidget()->font() : font();
    // Infinity is a single sign: drawn large and bold so it reads like the
    // other labels' digits.
    f.setPointSizeF(infinity ? 15.75 : 6);
    f.setBold(infinity);
    setFont(f);
    setText(text);
    const QFontMetrics fm(f);
    resize(fm.horizontalAdvance(text) + 2, infinity ? std::max(height, fm.height()) : height);
}

/*
 * Paints the label's text cut with "…" to the contents' width, while text() keeps the whole; the
 * whole text becomes the tool tip only while it is cut. The Ignored horizontal policy and a
 * minimum hint no wider than "MMMM…" let the layout squeeze it.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QStyle>

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    return QSize(std::min(hint.width(), fontMetrics().horizontalAdvance("MMMM…")), hint.height());
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    const QString shown = ShownText();
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) setToolTip(tip);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

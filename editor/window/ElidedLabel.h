// ElidedLabel: a status bar panel whose text gives way when the bar is too
// narrow for it. Its text stays whole (text() is what was set); it shows as
// much as its width allows, ending in "…", with the whole text as its tool
// tip whenever it is cut. It asks the layout for no more than a few
// characters, so that the panels beside it keep their room.
#pragma once

#include <QLabel>
#include <QString>

class TElidedLabel : public QLabel {
  public:
    explicit TElidedLabel(QWidget* parent);

    // The text as it shows at the current width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

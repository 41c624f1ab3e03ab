// A status bar of text panels: panel 0 a fixed 50 pixels, panel 1 the room between panel 0 and
// panel 2, and panel 2 a fixed width at the right edge. A click on a panel is announced.
#pragma once

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>

#include <array>

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 50;
    static constexpr int StretchPanel = 1;
    // Room for a brief summary of both directions, such as "→COM 327.7k 4 bad · →TCP 81.9k ok",
    // at 8 points, while panel 1 keeps room for "ttyUSB0 открыт. 3000000 Baud." in the
    // window's design size.
    static constexpr int SummaryPanelWidth = 212;
    static constexpr double SummaryPointSize = 8;

    explicit TStatusBar(QWidget* parent = nullptr) : QStatusBar(parent) {
        setSizeGripEnabled(false);
        for (size_t i = 0; i < panels_.size(); ++i) {
            panels_[i] = new QLabel(this);
            // Port names and hosts come from outside: "tty<b>x</b>" is a name, not markup.
            panels_[i]->setTextFormat(Qt::PlainText);
            panels_[i]->setFrameShape(QFrame::Panel);
            panels_[i]->setFrameShadow(QFrame::Sunken);
            panels_[i]->installEventFilter(this);
            // The fixed panels keep their width whatever their text; the stretching one
            // takes what is left of the bar.
            if (int(i) == StretchPanel)
                panels_[i]->setMinimumWidth(PanelWidth);
            else
                panels_[i]->setFixedWidth(i == 0 ? PanelWidth : SummaryPanelWidth);
            addWidget(panels_[i], int(i) == StretchPanel ? 1 : 0);
        }
        QFont summary = panels_[2]->font();
        if (summary.pointSizeF() > SummaryPointSize) summary.setPointSizeF(SummaryPointSize);
        panels_[2]->setFont(summary);
    }

    QString panelText(int i) const { return panels_.at(i)->text(); }
    // A new text ends whatever the panel's tooltip explained about the old one.
    void setPanelText(int i, const QString& text) {
        panels_.at(i)->setText(text);
        panels_.at(i)->setToolTip({});
    }
    QString panelToolTip(int i) const { return panels_.at(i)->toolTip(); }
    void setPanelToolTip(int i, const QString& text) { panels_.at(i)->setToolTip(text); }
    QLabel* panel(int i) const { return panels_.at(i); }

signals:
    void panelClicked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            for (size_t i = 0; i < panels_.size(); ++i)
                if (watched == panels_[i]) emit panelClicked(int(i));
        }
        return QStatusBar::eventFilter(watched, event);
    }

private:
    std::array<QLabel*, 3> panels_{};
};

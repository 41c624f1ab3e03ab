// A status bar of text panels: panel 0 a fixed 50 pixels, the last one to the right edge.
#pragma once

#include <QLabel>
#include <QStatusBar>

#include <array>

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 50;

    explicit TStatusBar(QWidget* parent = nullptr) : QStatusBar(parent) {
        setSizeGripEnabled(false);
        for (size_t i = 0; i < panels_.size(); ++i) {
            panels_[i] = new QLabel(this);
            panels_[i]->setFrameShape(QFrame::Panel);
            panels_[i]->setFrameShadow(QFrame::Sunken);
            // Every panel but the last keeps its design width, whatever its text; the last
            // one takes the rest of the bar.
            const bool last = i + 1 == panels_.size();
            if (last)
                panels_[i]->setMinimumWidth(PanelWidth);
            else
                panels_[i]->setFixedWidth(PanelWidth);
            addWidget(panels_[i], last ? 1 : 0);
        }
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

private:
    std::array<QLabel*, 2> panels_{};
};

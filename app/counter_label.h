// A byte counter shown in a label. The timers rewrite it up to a hundred times a second;
// repainting that often costs more CPU than all the rest of a tick, while no eye can follow
// it. So the label repaints at most every RepaintMs and catches up with the last value;
// text() always answers the value set last.
#pragma once

#include <QLabel>
#include <QTimer>

class TCounterLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int RepaintMs = 40;

    TCounterLabel(const QString& text, QWidget* parent) : QLabel(text, parent), current_(text) {
        throttle_.setSingleShot(true);
        throttle_.setInterval(RepaintMs);
        connect(&throttle_, &QTimer::timeout, this, [this] {
            if (QLabel::text() == current_) return;
            QLabel::setText(current_);
            throttle_.start();
        });
    }

    void setText(const QString& text) {
        current_ = text;
        if (throttle_.isActive() || QLabel::text() == text) return;
        QLabel::setText(text);
        throttle_.start();
    }
    QString text() const { return current_; }

private:
    QString current_;
    QTimer throttle_;
};

// The application object: its title, and the default error box for an error that escapes
// an event handler.
#pragma once

#include <QApplication>
#include <QString>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    static QString Title();
    static void SetTitle(const QString& title);

    // Shows the error box for a message from the event loop, not from inside the event
    // that failed, so that the failing handler has fully unwound first.
    static void HandleException(const QString& message);

    bool notify(QObject* receiver, QEvent* event) override;
};

// The box itself: error icon, one OK button, the title as caption, the text and a full stop.
void ShowException(const QString& message);

// The application object: its title, and the default error box for an error that escapes
// an event handler.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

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

// Wraps an event handler so that an error it raises is reported right there. Qt's own
// frames are not built to be unwound through, so an error let loose inside them can leak
// or skip their clean-up; notify() stays as the net for anything that still gets through.
template <class Handler> auto Reporting(Handler handler) {
    return [handler]() {
        try {
            handler();
        } catch (const std::exception& e) {
            TApplication::HandleException(QString::fromUtf8(e.what()));
        } catch (...) {
            TApplication::HandleException(QStringLiteral("Unknown error"));
        }
    };
}

// The box itself: error icon, one OK button, the title as caption, the text and a full stop.
void ShowException(const QString& message);

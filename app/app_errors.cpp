/*
 * Turns an error that escapes an event handler into a modal box, shown from a later pass of the
 * event loop with the application title as its caption.
 */
#include "app/app_errors.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <exception>

namespace {
QString& TitleStorage() {
    static QString title;
    return title;
}
} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QString TApplication::Title() {
    return TitleStorage();
}

void TApplication::SetTitle(const QString& title) {
    TitleStorage() = title;
}

void ShowException(const QString& message) {
    QString text = message;
    if (!text.endsWith('.')) text += '.';
    QMessageBox box(QMessageBox::Critical, TApplication::Title(), text, QMessageBox::Ok);
    box.exec();
}

void TApplication::HandleException(const QString& message) {
    // The message is captured by copy, because the caller's string, often a temporary, is gone
    // when the timer fires.
    QTimer::singleShot(0, qApp, [message] { ShowException(message); });
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleException(QString::fromUtf8(e.what()));
    } catch (...) {
        HandleException(QStringLiteral("Unknown error"));
    }
    // Reached only after an exception: the event then counts as not handled.
    return false;
}

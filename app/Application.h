// TApplication: the application object. Its title is the caption of every message box (the
// main window's own title is shorter), and it reports every exception that escapes an event
// handler: EAbort silently, anything else in a modal error box; the program then goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

inline const QString kApplicationTitle =
    QStringLiteral("CULVANE - a diffrent kind of text replacer");

class TApplication : public QApplication {
    Q_OBJECT
public:
    // How the error box is shown; tests pass one that collects the texts.
    using ErrorBox = std::function<void(const QString& text)>;
    // The modal error box, with the application's title as its caption.
    static void ModalErrorBox(const QString& text);

    TApplication(int& argc, char** argv, ErrorBox showErrorBox = ModalErrorBox);

    bool notify(QObject* receiver, QEvent* event) override;

    // Ends the event loop when the program is asked to end by a signal (SIGTERM at the end of a
    // session, SIGINT, SIGHUP): the window then closes as a close does, its task stopped (a
    // stopped SAVE removes its temporary file and leaves the target untouched) and its
    // settings written. A second such signal ends the process at once, temporary files removed.
    void QuitOnEndingSignals();
    // Whether such a signal has asked the program to end. One that comes before the main event
    // loop runs (while an error box of the start is open) closes the box; main then runs no loop.
    bool EndRequested() const { return endRequested_; }

    // Reports the exception: nothing for EAbort, the application's error box otherwise.
    static void ShowException(std::exception_ptr error);
    // Runs action and reports what escapes it.
    static void Guarded(const std::function<void()>& action);

    // The text the error box shows: the innermost non-empty nested message, with a period
    // appended when it is not empty and its last character's code is above that of ".".
    static QString ErrorText(std::exception_ptr error);

private:
    ErrorBox showErrorBox_;
    bool endRequested_ = false;
};

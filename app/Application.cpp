// Failure reporting of the application object.
#include "app/Application.h"

#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "widgets/InternetLabel.h"

#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

void TApplication::ModalErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

TApplication::TApplication(int& argc, char** argv, ErrorBox showErrorBox)
    : QApplication(argc, argv), showErrorBox_(std::move(showErrorBox)) {
    setApplicationName(QStringLiteral("Culvane"));
    // The title goes to the message boxes only: Qt would append a display name to every
    // window's title, and the main window's title is "CULVANE" alone.
    TInternetLabel::MessageTitle = kApplicationTitle;
}

void TApplication::QuitOnEndingSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        culvane::HandleEndingSignals(); // no way to end in order: at least no file left behind
        return;
    }
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
        unsigned char sig = 0;
        while (::read(fd, &sig, 1) == 1) {
        }
        // Every event loop running ends, a modal error box's included (quit() would do nothing
        // before the main loop runs), so the window's destruction (stopping its task and
        // writing the settings) follows in main.
        endRequested_ = true;
        exit(0);
    });
    culvane::HandleEndingSignals(fds[1]);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return true;
    }
}

namespace {
// The message of e, or of the innermost nested exception when that one is not empty.
QString InnermostMessage(std::exception_ptr error) {
    QString message;
    for (;;) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            if (!text.isEmpty() || message.isEmpty()) message = text;
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                error = std::current_exception();
                continue;
            }
            return message;
        } catch (...) {
            return message;
        }
    }
}

QString WithPeriod(const QString& message) {
    return QString::fromStdString(culvane::MessageWithPeriod(message.toStdString()));
}

} // namespace

QString TApplication::ErrorText(std::exception_ptr error) {
    return WithPeriod(InnermostMessage(error));
}

void TApplication::ShowException(std::exception_ptr error) {
    // A mouse grab left by the failing handler would hold the pointer.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    try {
        std::rethrow_exception(error);
    } catch (const culvane::EAbort&) {
        return;
    } catch (...) {
    }
    // Every report comes while the application object lives: the window is made after it and
    // goes before it. Once the program is asked to end, no box waits for a click: nobody may be
    // there to give it (the session is ending).
    auto* app = static_cast<TApplication*>(instance());
    if (!app->endRequested_) app->showErrorBox_(ErrorText(error));
}

void TApplication::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

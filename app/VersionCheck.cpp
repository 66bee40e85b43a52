#include "app/VersionCheck.h"

#include "app/CredentialDialog.h"
#include "app/Main.h"
#include "update/VerThread.h"

#include <QApplication>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <stop_token>
#include <utility>

namespace {

TNumberSeparators UserNumberSeparators() {
    const QLocale locale;
    return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

// Asks on the user-interface thread, with a dialog owned by the window (or by the modal window
// open at the time). The answer goes straight to the download; nothing here keeps it.
void AskWithDialog(const QPointer<QWidget>& owner, const TCredentialRequest& request,
                   const std::shared_ptr<TCredentialAnswer>& answer) {
    if (owner.isNull() || request.Abandoned.stop_requested()) {
        (*answer)(std::nullopt);
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = new TCredentialDialog(modal != nullptr ? modal : owner.data(), QString::fromStdString(request.Host),
                                         request.Proxy, QString::fromStdString(request.Realm), request.Attempt);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The download stops waiting (the check was cancelled, the program ends): the dialog goes.
    // Looked at by a timer of the dialog rather than told by a std::stop_callback, which the
    // mingw-w64 runtime can leave blocked for ever when it is destroyed while the download's
    // thread still runs it.
    auto* watch = new QTimer(dialog);
    QObject::connect(watch, &QTimer::timeout, dialog, [dialog, abandoned = request.Abandoned] {
        if (abandoned.stop_requested()) dialog->reject();
    });
    watch->start(100);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == QDialog::Accepted) {
            TCredentials given;
            dialog->TakeAnswer(given.UserName, given.Password);
            (*answer)(std::move(given));
        } else {
            dialog->ClearFields();
            (*answer)(std::nullopt);
        }
    });
    // A dialog that goes without an answer (its owner closed) answers "no".
    QObject::connect(dialog, &QObject::destroyed, qApp, [answer] { (*answer)(std::nullopt); });
    dialog->open();
}

class TDialogPrompt : public ICredentialPrompt {
public:
    explicit TDialogPrompt(QWidget& owner) : owner_(&owner) {}

    void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) override {
        auto shared = std::make_shared<TCredentialAnswer>(std::move(answer));
        QMetaObject::invokeMethod(
            qApp, [owner = owner_, request, shared] { AskWithDialog(owner, request, shared); },
            Qt::QueuedConnection);
    }

private:
    QPointer<QWidget> owner_;
};

} // namespace

TVersionCheck::TVersionCheck(TfrmMain& window) : ended_(std::make_shared<std::atomic<bool>>(false)) {
    TVerCheckOptions options;
    options.Separators = UserNumberSeparators();
    options.PostToUi = [&window](std::function<void()> task) {
        QMetaObject::invokeMethod(&window, std::move(task), Qt::QueuedConnection);
    };
    options.ShowStatus = [&window](const std::string& text) {
        window.sbStatus->SetPanelText(0, QString::fromStdString(text));
    };
    options.CredentialPrompt = std::make_shared<TDialogPrompt>(window);
    options.OnThreadEnd = [ended = ended_] { ended->store(true); };
    thread_ = std::make_unique<TVerThread>(std::move(options));
    thread_->Start();
}

TVersionCheck::~TVersionCheck() = default; // TVerThread cancels

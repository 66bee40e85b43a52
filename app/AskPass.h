// The window program as the SSH client's askpass helper: OpenSSH starts it with its question as
// the only argument (a password or passphrase, or whether to trust a machine's new host key),
// and reads the answer from its standard output. Cancelled, it prints nothing and fails, so that
// the SSH client gives up; a key question is answered "no" unless the user says yes.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The question when this start of the program is as the askpass helper: TWINFOLD_ASKPASS=1 in
// the environment, or SSH_ASKPASS naming this very program; none for an ordinary start.
std::optional<QString> AskPassQuestion(int argc, char** argv);

// What OpenSSH asks, by its words.
enum class TAskPassKind {
    Secret,   // a password, a passphrase, a one-time code: typed without echo
    HostKey,  // "Are you sure you want to continue connecting (yes/no/[fingerprint])?"
    Confirm,  // SSH_ASKPASS_PROMPT=confirm: yes or no by the exit status alone
};
TAskPassKind AskPassKindOf(const QString& question, const QString& promptVariable);

class TAskPassDialog : public QDialog {
public:
    TAskPassDialog(const QString& question, TAskPassKind kind, QWidget* parent = nullptr);

    TAskPassKind Kind() const { return kind_; }
    // The line to print for an accepted dialog: the typed secret, or "yes" / "no" for a key
    // question; empty for a confirmation.
    QString Answer() const;

    QLabel* lblQuestion = nullptr;
    QLineEdit* edSecret = nullptr; // a secret's field; null otherwise
    QPushButton *butAccept = nullptr, *butReject = nullptr;

private:
    TAskPassKind kind_;
    bool yes_ = false;
};

// Shows the dialog for `question` in the language the user chose, prints the answer and
// returns the program's exit status: 0 answered, 1 cancelled (or "no" to a confirmation).
int RunAskPass(const QString& question);

#include "app/AskPass.h"

#include "app/Languages.h"
#include "i18n/DisplayText.h"
#include "i18n/Global.h"
#include "settings/RegistryUtils.h"

#include <QDialogButtonBox>
#include <QStyle>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

constexpr int kTextTitle = 925;
constexpr int kTextAsks = 926;
constexpr int kTextConnect = 927, kTextDoNotConnect = 928;
constexpr int kTextOk = 929, kTextCancel = 930;
constexpr int kTextKeyWarning = 931;

QString Text(int n) { return QString::fromStdString(LangText(n)); }

// A label for the SSH client's words: shown as they stand, never as markup.
QLabel* Plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

#ifdef __linux__
// Whether `program` (as SSH_ASKPASS names it) is this very program.
bool IsThisProgram(const char* program) {
    if (program == nullptr || *program == '\0') return false;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString named = QFileInfo(QFile::decodeName(program)).canonicalFilePath();
    return !self.isEmpty() && self == named;
}
#endif

} // namespace

std::optional<QString> AskPassQuestion(int argc, char** argv) {
    const char* flag = std::getenv("TWINFOLD_ASKPASS");
    bool asked = flag != nullptr && std::string_view(flag) == "1";
#ifdef __linux__
    // OpenSSH passes its question as the only argument; the window program takes none of its own.
    asked = asked || (argc == 2 && argv[1][0] != '-' && IsThisProgram(std::getenv("SSH_ASKPASS")));
#endif
    if (!asked) return std::nullopt;
    return argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
}

TAskPassKind AskPassKindOf(const QString& question, const QString& promptVariable) {
    if (promptVariable == QLatin1String("confirm")) return TAskPassKind::Confirm;
    // OpenSSH's question for a host key it does not know yet.
    if (question.contains(QLatin1String("(yes/no"))) return TAskPassKind::HostKey;
    return TAskPassKind::Secret;
}

TAskPassDialog::TAskPassDialog(const QString& question, TAskPassKind kind, QWidget* parent)
    : QDialog(parent), kind_(kind) {
    setObjectName(QStringLiteral("AskPassDialog"));
    setWindowTitle(Text(kTextTitle));
    auto* column = new QVBoxLayout(this);
    column->addWidget(Plain(Text(kTextAsks), this));
    lblQuestion = Plain(question, this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    column->addWidget(lblQuestion);
    if (kind == TAskPassKind::Secret) {
        edSecret = new QLineEdit(this);
        edSecret->setObjectName(QStringLiteral("edSecret"));
        edSecret->setEchoMode(QLineEdit::Password);
        edSecret->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        column->addWidget(edSecret);
    }
    if (kind == TAskPassKind::HostKey) column->addWidget(Plain(Text(kTextKeyWarning), this));

    auto* buttons = new QDialogButtonBox(this);
    const bool question2 = kind != TAskPassKind::Secret;
    butAccept = buttons->addButton(Text(question2 ? kTextConnect : kTextOk), QDialogButtonBox::AcceptRole);
    butReject = buttons->addButton(Text(question2 ? kTextDoNotConnect : kTextCancel), QDialogButtonBox::RejectRole);
    butAccept->setObjectName(QStringLiteral("butAccept"));
    butReject->setObjectName(QStringLiteral("butReject"));
    column->addWidget(buttons);
    // Wide enough for its title: a short question (a passphrase) would cut it off.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 8 * fontMetrics().averageCharWidth() +
                    2 * style()->pixelMetric(QStyle::PM_TitleBarButtonSize) * 3);
    connect(butAccept, &QPushButton::clicked, this, [this] {
        yes_ = true;
        accept();
    });
    connect(butReject, &QPushButton::clicked, this, &QDialog::reject);
    if (question2) {
        // A machine is trusted only by a deliberate click: Return and Escape both say no.
        butAccept->setAutoDefault(false);
        butReject->setDefault(true);
        butReject->setFocus();
    } else {
        butAccept->setDefault(true);
        edSecret->setFocus();
    }
}

QString TAskPassDialog::Answer() const {
    switch (kind_) {
    case TAskPassKind::Secret: return edSecret->text();
    case TAskPassKind::HostKey: return yes_ ? QStringLiteral("yes") : QStringLiteral("no");
    case TAskPassKind::Confirm: break;
    }
    return {};
}

int RunAskPass(const QString& question) {
    try {
        std::string note;
        LoadLanguage(RegReadStr("\\Language", DefaultLanguageName()), note);
    } catch (const std::exception&) {
        // The settings cannot be read: the question is asked in the built-in language.
    }
    const TAskPassKind kind = AskPassKindOf(question, qEnvironmentVariable("SSH_ASKPASS_PROMPT"));
    TAskPassDialog dialog(question, kind);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (kind == TAskPassKind::Confirm) return accepted ? 0 : 1;
    // A key question closed without a click is a no: the SSH client refuses the machine then.
    if (!accepted && kind == TAskPassKind::Secret) return 1;
    QByteArray answer = dialog.Answer().toUtf8();
    answer.append('\n');
    const bool written = std::fwrite(answer.constData(), 1, static_cast<std::size_t>(answer.size()), stdout) ==
                         static_cast<std::size_t>(answer.size());
    answer.fill('\0');
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

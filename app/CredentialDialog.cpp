#include "app/CredentialDialog.h"

#include "i18n/Format.h"
#include "i18n/Global.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A language text for a window: "|" starts a new line.
QString WindowText(int n, const QString& value = {}) {
    const std::string text = value.isNull() ? LangText(n) : FormatText(LangText(n), {value.toStdString()});
    return QString::fromStdString(text).replace(QLatin1Char('|'), QLatin1Char('\n'));
}

// A label for what the program says; texts from the server show as they stand, never as markup.
QLabel* Line(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void Take(QLineEdit* field, std::string& out) {
    QByteArray utf8 = field->text().toUtf8();
    field->clear();
    out.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0'); // our copy; the field's own text is the toolkit's
}

} // namespace

TCredentialDialog::TCredentialDialog(QWidget* owner, const QString& host, bool proxy, const QString& realm,
                                     int attempt)
    : QDialog(owner) {
    setObjectName(QStringLiteral("CredentialDialog"));
    setWindowTitle(WindowText(670));
    auto* column = new QVBoxLayout(this);
    column->addWidget(Line(WindowText(proxy ? 672 : 671, host), this));
    if (!realm.isEmpty()) column->addWidget(Line(WindowText(673, realm), this));
    if (attempt > 1) column->addWidget(Line(WindowText(674), this));

    auto* fields = new QFormLayout;
    edUserName = new QLineEdit(this);
    edUserName->setObjectName(QStringLiteral("edUserName"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {edUserName, edPassword})
        field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    fields->addRow(WindowText(675), edUserName);
    fields->addRow(WindowText(676), edPassword);
    column->addLayout(fields);
    column->addWidget(Line(WindowText(679), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(WindowText(677));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(678));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    edUserName->setFocus();
}

void TCredentialDialog::TakeAnswer(std::string& userName, std::string& password) {
    Take(edUserName, userName);
    Take(edPassword, password);
}

void TCredentialDialog::ClearFields() {
    edUserName->clear();
    edPassword->clear();
}

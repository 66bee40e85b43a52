// The question for a user name and password that a web server or a proxy on the way asks for.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLineEdit;

class TCredentialDialog : public QDialog {
public:
    // `host` is the host name and port that asked; `realm` the realm it named (may be empty);
    // `attempt` above 1 says that the previous answer was refused.
    TCredentialDialog(QWidget* owner, const QString& host, bool proxy, const QString& realm, int attempt);

    QLineEdit* edUserName = nullptr;
    QLineEdit* edPassword = nullptr;

    // Moves what the user typed out of the two fields into `userName` and `password`; the fields
    // are empty afterwards.
    void TakeAnswer(std::string& userName, std::string& password);
    // Empties the two fields.
    void ClearFields();
};

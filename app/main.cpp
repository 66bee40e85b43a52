// twinfold: the program with its main window.
#include "app/Main.h"
#include "app/ProgramInfo.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("twinfold"));
    QApplication::setApplicationDisplayName(ApplicationTitle());
    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}

// The main window's language steps: the menu of language files, choosing a language, the check
// mark of the language in use; and the help topics of the window's parts.
#include "app/Languages.h"

#include "app/Main.h"
#include "app/ModalBox.h"
#include "i18n/DataFolders.h"
#include "i18n/DefaultLanguage.h"
#include "i18n/Global.h"
#include "i18n/Help.h"
#include "i18n/HelpViewer.h"
#include "platform/Utf8.h"
#include "settings/RegistryUtils.h"

#include "app/PathText.h"
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <optional>

namespace {

constexpr char kLanguageItems[] = "LanguageItems";
// The item that has the check mark, as the check mark step gave it (-1: none).
constexpr char kCheckedItem[] = "twinfoldCheckedItem";

QString FromNative(const platform::NativeString& path) { return PathText(path); }

QActionGroup* LanguageItems(const QMenu& menu) {
    return menu.findChild<QActionGroup*>(QLatin1String(kLanguageItems), Qt::FindDirectChildrenOnly);
}

// Gives the check mark to `item` of the menu's language items, or to none for nullptr.
void GiveCheckMark(QMenu& menu, QAction* item) {
    QActionGroup* group = LanguageItems(menu);
    if (group == nullptr) return;
    const QList<QAction*> items = group->actions();
    for (QAction* each : items) each->setChecked(each == item);
    group->setProperty(kCheckedItem, static_cast<int>(items.indexOf(item)));
}

// A click on a radio item checks it at once; the check mark is the check mark step's to move.
void KeepCheckMark(QMenu& menu) {
    QActionGroup* group = LanguageItems(menu);
    if (group == nullptr) return;
    const QList<QAction*> items = group->actions();
    const QVariant checked = group->property(kCheckedItem);
    const qsizetype index = checked.isValid() ? checked.toInt() : -1;
    for (qsizetype i = 0; i < items.size(); ++i) items[i]->setChecked(i == index);
}

} // namespace

std::string DefaultLanguageName() {
    std::string locale = MessagesLocaleFromEnvironment();
    if (locale.empty()) locale = QLocale::system().name().toStdString();
    return std::string(LanguageNameOfPrimary(PrimaryLanguageOfLocale(locale)));
}

QString LanguageItemCaption(const QString& name) {
    QString caption = name;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString LanguageOfItemCaption(const QString& caption) {
    QString name;
    name.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&')) {
            name.append(caption[i]);
        } else if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
            name.append(QLatin1Char('&'));
            ++i;
        }
    }
    return name;
}

void BuildLanguageMenu(QMenu& menu) {
    const QDir folder(FromNative(LanguageFolder()));
    QDir::Filters filters = QDir::Files | QDir::Hidden;
#ifndef Q_OS_WIN
    filters |= QDir::CaseSensitive; // a name that differs in case names another file here
#endif
    // By name, as the user reads them.
    const QStringList files =
        folder.entryList({QStringLiteral("*.txt")}, filters, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    QActionGroup* group = LanguageItems(menu);
    if (group == nullptr) {
        group = new QActionGroup(&menu);
        group->setObjectName(QLatin1String(kLanguageItems));
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    }
    for (const QString& file : files) {
        const QString name = file.chopped(4);
        if (name.isEmpty()) continue; // ".txt" names no language
        QAction* item = menu.addAction(LanguageItemCaption(name));
        item->setCheckable(true);
        group->addAction(item);
    }
}

void InstallMainWindowHelp(TfrmMain& w) {
    InstallAppHelp(&w);
    // Elsewhere F1 is the help contents (acHelp).
    for (QWidget* side : {static_cast<QWidget*>(w.gbSource), static_cast<QWidget*>(w.gbDestination), w.tsBrowser})
        SetHelpContext(side, hcMainWindow);
    SetHelpContext(w.gbSettings, hcComparison);
    SetHelpContext(w.cbPresets, hcPresets);
    for (QWidget* part : {static_cast<QWidget*>(w.lblSrcTZ), static_cast<QWidget*>(w.srcTZ),
                          static_cast<QWidget*>(w.lblDstTZ), static_cast<QWidget*>(w.dstTZ)})
        SetHelpContext(part, hcTimeOffsets);
    for (QWidget* page : {w.tsMissing, w.tsNewer, w.tsDuplicates, w.tsConflict}) SetHelpContext(page, hcFileActions);
}

std::string StartUpReport(const TfrmMain& w) {
    std::string items;
    for (const QAction* item : w.mnuLanguages->actions()) {
        if (!items.empty()) items += ", ";
        items += LanguageOfItemCaption(item->text()).toStdString();
    }
    const std::string language = CurrentLanguage();
    return "language: " + language + "\n" + "language folder: " + platform::Utf8FromNative(LanguageFolder()) + "\n" +
           "languages: " + items + "\n" + "help: " + platform::Utf8FromNative(HelpFilePath(language, kHelpContentsPage)) +
           "\n";
}

// --- The window's language steps ------------------------------------------------------------

void TfrmMain::SelectLanguage(std::string& note) {
    const std::string fallback = DefaultLanguageName();
    std::string name;
    std::optional<std::string> failure;
    try {
        name = RegReadStr("\\Language", fallback);
    } catch (const std::exception& e) {
        name = fallback; // a value of another type: this run goes on with the default
        failure = e.what();
    }
    SelectHelpLanguage(name);
    LoadLanguage(name, note);
    if (failure) ReportSettingsError(std::runtime_error(*failure)); // now in the loaded language
    if (!FirstShowPending) ApplyLanguageTexts();
}

void TfrmMain::mnuLanguagesClick(QAction* item) {
    if (loading_ || destroying_ || item == nullptr || item->actionGroup() != LanguageItems(*mnuLanguages)) return;
    KeepCheckMark(*mnuLanguages);
    const QString name = LanguageOfItemCaption(item->text());
    try {
        RegWriteStr("\\Language", name.toStdString());
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    std::string note;
    SelectLanguage(note);
    if (!note.empty()) {
        QString text = QString::fromStdString(note);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(QMessageBox::Information, QStringLiteral("TwinfoldPro"), text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("LanguageNote"));
        box.setTextFormat(Qt::PlainText);
        ExecModalBox(box);
    }
    Timer3->start();
}

void TfrmMain::CheckCurrentLanguage() {
    const QString current = QString::fromStdString(CurrentLanguage());
    for (QAction* item : mnuLanguages->actions())
        if (LanguageOfItemCaption(item->text()) == current) {
            GiveCheckMark(*mnuLanguages, item);
            return;
        }
    KeepCheckMark(*mnuLanguages); // the built-in language: the check mark stays where it was
}

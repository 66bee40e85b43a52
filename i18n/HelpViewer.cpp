#include "i18n/HelpViewer.h"

#include "i18n/Format.h"
#include "i18n/Global.h"

#include "app/PathText.h"
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

constexpr char kHelpContextProperty[] = "twinfoldHelpContext";

QString FromNative(const platform::NativeString& path) { return PathText(path); }

// A language text for a window: "|" starts a new line.
QString WindowText(std::int32_t number) {
    return QString::fromStdString(LangText(number)).replace(QLatin1Char('|'), QLatin1Char('\n'));
}

// The page shown in place of a help file that could not be opened: language text 631.
QString MissingPage(const QString& path) {
    const std::string text = FormatText(LangText(631), {path.toStdString()});
    QString html = QString::fromStdString(text).toHtmlEscaped();
    html.replace(QLatin1Char('|'), QStringLiteral("<br>"));
    return QStringLiteral("<html><body><p>%1</p></body></html>").arg(html);
}

// The page view of the help window. Every file it loads that the language's folder lacks, pages
// and style sheets alike, comes from the English files instead.
class THelpBrowser : public QTextBrowser {
  public:
    THelpBrowser(const std::string& language, QWidget* parent)
        : QTextBrowser(parent), language_(language) {}

  protected:
    QVariant loadResource(int type, const QUrl& name) override {
        QVariant found = QTextBrowser::loadResource(type, name);
        if (found.isValid()) return found;
        if (!name.isRelative() && !name.isLocalFile()) return found;
        const platform::NativeString path =
            HelpFilePath(language_, QFile::encodeName(name.fileName()).toStdString());
        if (!path.empty()) {
            QFile file(FromNative(path));
            if (file.open(QIODevice::ReadOnly)) return file.readAll();
        }
        if (type != QTextDocument::HtmlResource) return {};
        return MissingPage(path.empty() ? name.toDisplayString(QUrl::PreferLocalFile)
                                        : FromNative(path));
    }

  private:
    const std::string& language_;
};

struct THelpState {
    QPointer<QWidget> Owner;
    QPointer<THelpViewer> Viewer;
    std::string Language{kHelpFallbackLanguage};
};

THelpState& State() {
    static THelpState state;
    return state;
}

// The topic of a widget: its own, or that of the nearest widget around it with one; 0 for none.
std::uint32_t HelpContextOf(QWidget* widget) {
    std::uint32_t context = 0;
    for (QWidget* w = widget; w && context == 0; w = w->parentWidget())
        context = w->property(kHelpContextProperty).toUInt();
    return context;
}

// F1 anywhere in the application: the help of the control that has the focus. Where that control
// has a topic, F1 is its help even when a command of the window (the help contents) has F1 as
// its shortcut.
class THelpKeyFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool press = event->type() == QEvent::KeyPress;
        if (!press && event->type() != QEvent::ShortcutOverride) return false;
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::HelpContents)) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || qobject_cast<THelpViewer*>(widget->window())) return false;
        const std::uint32_t context = HelpContextOf(widget);
        if (!press) {
            if (context == 0) return false; // the shortcut, if any, shows the contents
            event->accept();                // the key comes to the control as a key press
            return true;
        }
        if (context == 0)
            ShowHelpContents();
        else
            ShowHelpContext(context);
        return true;
    }
};

// The window the help window belongs to: a modal window while one is open, as it would block the
// help window otherwise, else the application window.
QWidget* HelpOwner() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && !qobject_cast<THelpViewer*>(modal) ? modal : State().Owner.data();
}

void ShowTopic(const THelpTopic& topic) {
    THelpState& state = State();
    QWidget* owner = HelpOwner();
    if (!state.Viewer) {
        state.Viewer = new THelpViewer(owner);
        state.Viewer->SetLanguage(state.Language);
    } else if (state.Viewer->parentWidget() != owner) {
        const QSize size = state.Viewer->size();
        state.Viewer->setParent(owner, Qt::Window);
        state.Viewer->resize(size);
    }
    state.Viewer->ShowTopic(topic);
}

} // namespace

THelpViewer::THelpViewer(QWidget* owner) : QWidget(owner, Qt::Window) {
    auto* tools = new QToolBar(this);
    tools->setFloatable(false);
    tools->setMovable(false);
    auto icon = [this](const char* themeName, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(QLatin1String(themeName), style()->standardIcon(fallback));
    };
    QAction* back = tools->addAction(icon("go-previous", QStyle::SP_ArrowBack), QString());
    QAction* forward = tools->addAction(icon("go-next", QStyle::SP_ArrowForward), QString());
    contents_ = tools->addAction(icon("go-home", QStyle::SP_DirHomeIcon), QString());
    back->setShortcut(QKeySequence::Back);
    forward->setShortcut(QKeySequence::Forward);
    back->setEnabled(false);
    forward->setEnabled(false);

    browser_ = new THelpBrowser(language_, this);
    browser_->setOpenExternalLinks(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(browser_);

    connect(back, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(forward, &QAction::triggered, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    connect(contents_, &QAction::triggered, this, [this] {
        ShowTopic({std::string(kHelpContentsPage), {}});
    });

    auto* closeKey = new QAction(this);
    closeKey->setShortcut(Qt::Key_Escape);
    closeKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(closeKey);
    connect(closeKey, &QAction::triggered, this, &QWidget::close);

    QSize size(820, 620);
    if (const QScreen* screen = owner ? owner->screen() : QApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size);
    ApplyTexts();
}

void THelpViewer::SetLanguage(std::string_view language) {
    if (language == language_) return;
    language_ = std::string(language);
    if (browser_->source().isEmpty()) return;
    THelpTopic shown{QFile::encodeName(browser_->source().fileName()).toStdString(),
                     browser_->source().fragment().toStdString()};
    browser_->setSource(TopicUrl(shown));
    browser_->clearHistory();
}

void THelpViewer::ShowTopic(const THelpTopic& topic) {
    ApplyTexts();
    browser_->setSource(TopicUrl(topic));
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void THelpViewer::ApplyTexts() {
    setWindowTitle(WindowText(630));
    contents_->setToolTip(WindowText(117));
}

// The page in the language's folder; the browser takes the English file for every file that
// folder lacks, so links between pages stay in the language's folder.
QUrl THelpViewer::TopicUrl(const THelpTopic& topic) const {
    const std::string page = topic.Page.empty() ? std::string(kHelpContentsPage) : topic.Page;
    QUrl url = QUrl::fromLocalFile(FromNative(HelpLanguageFolder(language_)) +
                                   QFile::decodeName(QByteArray::fromStdString(page)));
    if (!topic.Anchor.empty()) url.setFragment(QString::fromStdString(topic.Anchor));
    return url;
}

void InstallAppHelp(QWidget* appWindow) {
    THelpState& state = State();
    state.Owner = appWindow;
    if (appWindow) qApp->installEventFilter(new THelpKeyFilter(appWindow));
}

void SelectHelpLanguage(std::string_view name) {
    THelpState& state = State();
    state.Language = std::string(name);
    if (state.Viewer) state.Viewer->SetLanguage(name);
}

bool AppHelp(std::uint16_t command, std::uint32_t data, bool& callHelp) {
    if (const std::optional<THelpTopic> topic = HelpTopic(command, data)) ShowTopic(*topic);
    callHelp = false;
    return false;
}

void ShowHelpContents() {
    bool callHelp = true;
    AppHelp(kHelpFinder, 0, callHelp);
}

void ShowHelpContext(std::uint32_t context) {
    bool callHelp = true;
    AppHelp(kHelpContext, context, callHelp);
}

void SetHelpContext(QWidget* widget, std::uint32_t context) {
    if (widget) widget->setProperty(kHelpContextProperty, context);
}

void ApplyHelpTexts() {
    if (THelpViewer* viewer = State().Viewer) viewer->ApplyTexts();
}

void CloseAllHelp() {
    delete State().Viewer.data();
}

THelpViewer* HelpViewer() {
    return State().Viewer;
}

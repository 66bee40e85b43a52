/*
 * Shows a scan's unreadable folders and files in two steps: a bar with a one-line summary, and a
 * dialog with one row per problem. The bar keeps the problems and the number separators, and makes
 * its text from them anew after each change of problems or language. The dialog copies paths and
 * reasons into its rows when it is built, so it doesn't follow the bar afterwards. Its button and
 * its copy key both take their text from the same method.
 */
#include "app/ScanProblemsBar.h"

#include "app/MessageBar.h"

#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

namespace {
constexpr int kTextMany = 700;
constexpr int kTextOne = 701;
constexpr int kTextManyBrief = 702;
constexpr int kTextOneBrief = 703;
constexpr int kTextShowList = 704;
constexpr int kTextDismiss = 622;
constexpr int kTextListTitle = 705;
constexpr int kTextPath = 706;
constexpr int kTextReason = 707;
constexpr int kTextConnectionLost = 932; // the machine
constexpr int kTextCopy = 708;
constexpr int kTextClose = 709;

} // namespace

// Exactly one problem has a text of its own, without a number: 1 gives text 701, or 703 when
// brief. Other counts are formatted into 700 or 702; 0 would land there too, so UpdateText leaves
// the text empty instead of asking.
QString ScanProblemsText(std::size_t count, const TNumberSeparators& separators, bool brief) {
    if (count == 1) return DisplayText(brief ? kTextOneBrief : kTextOne);
    return DisplayText(FormatText(LangText(brief ? kTextManyBrief : kTextMany),
                                  {static_cast<std::int64_t>(count)}, separators));
}

// --- The list -------------------------------------------------------------------------------

TScanProblemsDialog::TScanProblemsDialog(const std::vector<TShownScanProblem>& problems,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgScanProblems"));
    setWindowTitle(DisplayText(kTextListTitle));
    setSizeGripEnabled(true);
    lvProblems = new QTreeWidget(this);
    lvProblems->setObjectName(QStringLiteral("lvProblems"));
    lvProblems->setColumnCount(2);
    lvProblems->setHeaderLabels({DisplayText(kTextPath), DisplayText(kTextReason)});
    lvProblems->setRootIsDecorated(false);
    lvProblems->setUniformRowHeights(true);
    lvProblems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvProblems->setAllColumnsShowFocus(true);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(problems.size()));
    // The items start without a parent; addTopLevelItems hands them to the tree, which then
    // deletes them.
    for (const TShownScanProblem& problem : problems)
        rows.push_back(new QTreeWidgetItem(QStringList{problem.Path, problem.Reason}));
    lvProblems->addTopLevelItems(rows);
    lvProblems->header()->resizeSection(0, 460);

    butCopy = new QPushButton(DisplayText(kTextCopy), this);
    butCopy->setObjectName(QStringLiteral("butCopy"));
    butClose = new QPushButton(DisplayText(kTextClose), this);
    butClose->setObjectName(QStringLiteral("butClose"));
    // Enter closes the dialog unless another button has the focus.
    butClose->setDefault(true);
    connect(butCopy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(CopyText()); });
    connect(butClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(butCopy);
    buttons->addWidget(butClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvProblems, 1);
    layout->addLayout(buttons);
    resize(760, 360);
}

QString TScanProblemsDialog::CopyText() const {
    // An empty selection means all rows. The loop runs over the rows rather than the selection, so
    // the lines keep the list's order whatever order they were selected in.
    const bool selectedOnly = !lvProblems->selectedItems().isEmpty();
    QString text;
    for (int row = 0; row < lvProblems->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = lvProblems->topLevelItem(row);
        if (selectedOnly && !item->isSelected()) continue;
        text += item->text(0) + QLatin1Char('\t') + item->text(1) + QLatin1Char('\n');
    }
    return text;
}

void TScanProblemsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(CopyText());
        return;
    }
    // Other keys must reach QDialog, which handles Escape and Enter.
    QDialog::keyPressEvent(event);
}

// --- The bar --------------------------------------------------------------------------------

TScanProblemsBar::TScanProblemsBar(QWidget* parent) : QFrame(parent) {
    lblScanProblems = SetUpMessageBar(*this, "pnlScanProblems", QColor(0xfd, 0xe2, 0xdd),
                                      QColor(0x4a, 0x0c, 0x04), "lblScanProblems");
    butShowProblems = AddMessageBarButton(*this, "butShowProblems");
    butDismiss = AddMessageBarButton(*this, "butDismissProblems");

    connect(butShowProblems, &QPushButton::clicked, this, &TScanProblemsBar::ShowList);
    // Dismissing only hides the bar: problems_ stays filled until the next ShowProblems or Clear.
    connect(butDismiss, &QPushButton::clicked, this, &QWidget::hide);
    // Needs the label and both buttons, so it comes after they are made.
    ApplyLanguageTexts();
    hide();
}

void TScanProblemsBar::ShowProblems(std::vector<TShownScanProblem> problems,
                                    const TNumberSeparators& separators) {
    // Both members are set before UpdateText, which reads them. The separators are kept for later
    // language changes.
    problems_ = std::move(problems);
    separators_ = separators;
    UpdateText();
    // New problems bring back a bar the user had dismissed.
    setVisible(!problems_.empty());
}

void TScanProblemsBar::Clear() {
    problems_.clear();
    UpdateText();
    hide();
}

void TScanProblemsBar::ApplyLanguageTexts() {
    butShowProblems->setText(DisplayText(kTextShowList));
    butDismiss->setText(DisplayText(kTextDismiss));
    UpdateText();
}

// Only the first lost connection is named, and it still counts as a problem: three problems, one
// of them with a lost connection, give text 932 with that machine, a space, then the text for 3.
void TScanProblemsBar::UpdateText() {
    QString text = problems_.empty() ? QString() : ScanProblemsText(problems_.size(), separators_);
    // A lost connection first: everything below it on that machine is missing from the lists.
    const auto lost = std::find_if(problems_.begin(), problems_.end(),
                                   [](const TShownScanProblem& p) { return !p.LostConnection.isEmpty(); });
    if (lost != problems_.end())
        text = QString::fromStdString(FormatText(LangText(kTextConnectionLost), {lost->LostConnection.toStdString()})) +
               QLatin1Char(' ') + text;
    lblScanProblems->setText(text);
}

TScanProblemsDialog* TScanProblemsBar::ShowList() {
    auto* dialog = new TScanProblemsDialog(problems_, window());
    // The dialog deletes itself when closed, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, with the dialog modal to the bar's window.
    dialog->open();
    return dialog;
}

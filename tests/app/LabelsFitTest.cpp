// Every text of the main window and the preset editor fits its control, in every shipped
// language, at the windows' default and minimum sizes.
#include "WindowFixture.h"

#include "app/Languages.h"
#include "app/ScanFilters.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStyleOptionGroupBox>

#include <string>
#include <vector>

namespace {

// The "&" marks a shortcut letter and takes no room on screen: "&Source" is measured as "Source".
QString Shown(QString text) { return text.remove(QLatin1Char('&')); }

// The controls of `window` whose text is wider than the room the control gives it.
std::vector<std::string> CutTexts(QWidget& window) {
    std::vector<std::string> cut;
    auto report = [&cut](const QWidget* w, const QString& text, int need, int room) {
        cut.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                      std::to_string(need) + " px, has " + std::to_string(room));
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // isVisibleTo leaves out controls on tab pages that are not in front, so a caller has to
        // bring each page forward in turn. Wrapping labels are skipped because they can grow in
        // height instead of width.
        if (!label->isVisibleTo(&window) || label->wordWrap() || label->text().isEmpty()) continue;
        // Measuring rich text as plain text would count its markup.
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
        const QString text = Shown(label->text());
        const int need = label->fontMetrics().horizontalAdvance(text);
        // The margin lies on both sides, the indent on one: 100 px with margin 2 and indent 4
        // leave 92.
        const int room = label->contentsRect().width() - 2 * label->margin() - label->indent();
        if (need > room) report(label, text, need, room);
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty()) continue;
        // Only check boxes and radio buttons are measured here. Their size hint includes the
        // indicator beside the text, which the text width alone would miss.
        if (qobject_cast<QCheckBox*>(button) == nullptr && qobject_cast<QRadioButton*>(button) == nullptr) continue;
        const int need = button->sizeHint().width();
        if (need > button->width()) report(button, Shown(button->text()), need, button->width());
    }
    for (QGroupBox* box : window.findChildren<QGroupBox*>()) {
        if (!box->isVisibleTo(&window) || box->title().isEmpty()) continue;
        const QString text = Shown(box->title());
        const int need = box->fontMetrics().horizontalAdvance(text);
        if (need > box->width()) report(box, text, need, box->width());
    }
    // Column titles: the section is as wide as its title asks (the sort mark included).
    for (QHeaderView* header : window.findChildren<QHeaderView*>()) {
        if (!header->isVisibleTo(&window) || header->orientation() != Qt::Horizontal) continue;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            // The title serves the report only; the width needed comes from the section's size
            // hint.
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            const int need = header->sectionSizeHint(i);
            // Reported under the name of the widget that owns the header, which tells a maintainer
            // which list is meant.
            if (need > header->sectionSize(i)) report(header->parentWidget(), text, need, header->sectionSize(i));
        }
    }
    return cut;
}

struct LabelsFitTest : WindowFixture, testing::WithParamInterface<const char*> {};

TEST_P(LabelsFitTest, AtTheDefaultAndTheMinimumSize) {
    const std::string language = GetParam();
    // English is needed in each case, because the test switches to it and back later on.
    ShipLanguage("English");
    if (language != "English") ShipLanguage(language);
    // Has to be written before Open, so that the window is built in this language from the start
    // and not re-labelled afterwards.
    RegWriteStr("\\Language", language); // the language of the last run
    Open();
    auto check = [this](const char* when) {
        // Built anew on each call, so the minimum size is read again after the language switch.
        const QSize sizes[] = {QSize(1000, 700), w->minimumSize()};
        for (const QSize& size : sizes) {
            w->resize(size);
            // Lets the layouts settle after the resize, since the widths measured below would
            // otherwise be the old ones.
            QApplication::processEvents();
            for (int tab = 0; tab < w->pcResults->count(); ++tab) {
                w->pcResults->setCurrentIndex(tab);
                QApplication::processEvents();
                // Comparing with an empty list, not just testing for emptiness, makes a failure
                // print each cut text with its widths.
                EXPECT_EQ(CutTexts(*w), std::vector<std::string>{})
                    << when << ": main window at " << size.width() << "x" << size.height() << ", tab " << tab;
            }
        }
    };
    check("at start");
    // A switch away and back: the columns the other language left fit the titles too.
    for (const std::string& next : {std::string("English"), language})
        for (QAction* item : w->mnuLanguages->actions())
            if (LanguageOfItemCaption(item->text()).toStdString() == next) {
                item->trigger();
                // Part of a switch happens later, on a timer; it must be done before the next
                // switch or the next measurement.
                WaitForDeferredStep();
                break;
            }
    // A switch can leave a language note among the recorded message boxes; it has no bearing on
    // the widths.
    boxes.clear();
    check("after a switch");

    TfrmFilters& editor = *w->frmFilters;
    editor.show();
    // The larger value counts for each direction: a hint of 300x200 and a minimum of 320x180 give
    // 320x200. The first size is the one the editor has once shown.
    const QSize editorSizes[] = {editor.size(), editor.minimumSizeHint().expandedTo(editor.minimumSize())};
    for (const QSize& size : editorSizes) {
        editor.resize(size);
        QApplication::processEvents();
        // The message gives the size the editor really has, which can differ from the one
        // requested.
        EXPECT_EQ(CutTexts(editor), std::vector<std::string>{})
            << "preset editor at " << editor.width() << "x" << editor.height();
    }
    editor.hide();
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LabelsFitTest, testing::Values("English", "Deutsch", "Español", "Français"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // Test names may contain only ASCII letters, digits and underscores,
                             // so the two names with accented letters are spelled without them.
                             // The parameter keeps its real spelling, because it names the
                             // language file.
                             const std::string name = param.param;
                             return name == "Español" ? std::string("Espanol") : name == "Français" ? std::string("Francais") : name;
                         });

} // namespace

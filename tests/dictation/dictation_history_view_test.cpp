/*
 * Checks the dictation history list from its grouping and label rules up to the widget on screen.
 * The rule tests call the free functions and date formatters directly; the others use a fixture
 * that wires a real history service to a temporary folder and puts a view on top of it. Test data
 * goes in through the service or through notification signals, and the checks then read the view's
 * rows, the service's entries and the saved JSON file, so a change is followed from a click to the
 * disk. Several tests also save a picture of the view. Rows are addressed by index, so the order
 * of the test data matters.
 */
#include "dictation/dictation_history_view.h"

#include "core/design/copy_button.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/file_storage_service.h"
#include "dictation/dictation_entry_row.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/save_render.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tandro {
namespace {

namespace fs = std::filesystem;

void saveRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("dictation-renders"), image, name);
}

// Gives each entry a fresh id, so entries stay distinct even with equal text. The day and time are
// read as local time and stored as a number of seconds, which is why they pass through
// referenceSeconds.
DictationEntry entryAt(const QString& text, QDate day, QTime time) {
    DictationEntry entry;
    entry.id = QUuid::createUuid();
    entry.text = text;
    entry.date = DictationEntry::referenceSeconds(QDateTime(day, time));
    return entry;
}

// Matches the whole label exactly. The result is null both when no button has that text and when
// the match is not a QPushButton, so a renamed button shows up as a null pointer here.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// Delivers the enter or leave event straight to the widget, so the real pointer plays no part and
// the widget has handled the event by the time this returns.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// The pure rules behind the list.
TEST(DictationHistoryRules, CountTextAndMediumDatePatterns) {
    EXPECT_EQ(dictationCountText(0), "0 dictations");
    EXPECT_EQ(dictationCountText(1), "1 dictation");
    EXPECT_EQ(dictationCountText(2), "2 dictations");
    // The singular belongs to 1 alone, and large counts get no thousands separator.
    EXPECT_EQ(dictationCountText(1001), "1001 dictations");

    const struct {
        QLocale locale;
        QDateTime date;
        const char* day;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QDateTime(QDate(2026, 12, 10), QTime(15, 45)), "Dec 10, 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QDateTime(QDate(2026, 12, 10), QTime(15, 45)), "10 Dec 2026"},
        {QLocale(QLocale::German, QLocale::Germany), QDateTime(QDate(2026, 3, 4), QTime(9, 5)), "4. März 2026"},
    };
    for (const auto& c : cases) {
        const DictationDateFormatters formatters(c.locale);
        EXPECT_EQ(formatters.dayText(c.date), QString::fromUtf8(c.day)) << c.locale.name().toStdString();
    }
    const DictationDateFormatters us(QLocale(QLocale::English, QLocale::UnitedStates));
    // Locale data may put a narrow no-break space (U+202F) before PM. Turning it into a plain
    // space lets the check pass with either form.
    EXPECT_EQ(us.timeText(QDateTime(QDate(2026, 12, 10), QTime(15, 45))).replace(QChar(0x202F), ' '), "3:45 PM");
}

TEST(DictationHistoryRules, GroupsByDayLabelWithTheLatestDayFirstAndKeepsOrderWithinADay) {
    const DictationDateFormatters us(QLocale(QLocale::English, QLocale::UnitedStates));
    // Stored order, newest first, but with one entry from a clock that was set back.
    const std::vector<DictationEntry> entries = {
        entryAt("b", QDate(2026, 12, 9), QTime(22, 0)),
        entryAt("a", QDate(2026, 12, 10), QTime(8, 0)),
        entryAt("c", QDate(2026, 12, 9), QTime(7, 0)),
        entryAt("d", QDate(2025, 12, 9), QTime(23, 59)),
    };
    // Entry "a" comes second in the input, yet its day must lead. "b" and "c" share a label
    // although "a" stands between them, so grouping cannot rely on neighbours; within the group
    // they keep their input order. "d" has the same day and month as "b" but another year, so it
    // needs a group of its own.
    const auto groups = groupDictationsByDay(entries, [&](const QDateTime& d) { return us.dayText(d); });
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].day, "Dec 10, 2026");
    EXPECT_EQ(groups[1].day, "Dec 9, 2026");
    EXPECT_EQ(groups[2].day, "Dec 9, 2025");
    ASSERT_EQ(groups[1].entries.size(), 2u);
    EXPECT_EQ(groups[1].entries[0].text, "b");
    EXPECT_EQ(groups[1].entries[1].text, "c");
}

class DictationHistoryViewTest : public ::testing::Test {
protected:
    // The service is created in the body, not in the member list, so that the Qt application
    // exists first.
    DictationHistoryViewTest() {
        test::qtApp();
        history = std::make_unique<DictationHistoryService>(storage, defaults, notifications);
    }

    // Shows the view and runs the event loop once, so visibility and layout can be checked on
    // return. The view is given plain pointers to the fixture's service and formatters; tests hold
    // it in a local variable, so it is destroyed before them.
    std::unique_ptr<DictationHistoryView> makeView(QSize size = QSize(620, 460)) {
        auto view = std::make_unique<DictationHistoryView>(history.get(), &formatters);
        view->resize(size);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // Four entries over three days, newest first, so row 1 is the dentist reminder and row 2 the
    // two-line text; tests rely on these positions. The explicit save puts a file with four
    // entries on disk for tests that compare it later.
    void fill() {
        history->setEntries({
            entryAt("Send the revised budget to Mara before Friday, and copy the finance team.", QDate(2026, 12, 10),
                    QTime(15, 45)),
            entryAt("Remind me to book the dentist.", QDate(2026, 12, 10), QTime(9, 2)),
            entryAt("The quarterly review moves to Thursday afternoon; the agenda stays the same and everyone "
                    "keeps their slot.\nSecond line of the same dictation.",
                    QDate(2026, 12, 9), QTime(17, 30)),
            entryAt("Lunch order: two soups.", QDate(2026, 12, 8), QTime(12, 10)),
        });
        history->save();
    }

    std::vector<QString> rowTexts(const DictationHistoryView& view) const {
        std::vector<QString> texts;
        for (const auto* row : view.rows()) texts.push_back(row->entry().text);
        return texts;
    }

    // Reads the file back from disk instead of asking the service, which proves that a change was
    // really written. Invalid JSON makes the parser throw and fails the test.
    nlohmann::json savedFile() const {
        return nlohmann::json::parse(test::readFile(dir / "Documents" / "Tandro" / "dictation-history.json"));
    }

    // The order of these members matters: the defaults and the storage take their paths from dir,
    // and the storage takes the defaults. Destruction runs in reverse, so the service goes before
    // the objects it was built with and the folder goes last.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FileStorageService storage{defaults, dir / "Documents"};
    DictationNotifications notifications;
    std::unique_ptr<DictationHistoryService> history;
    // A fixed locale keeps the expected day labels the same on every machine.
    DictationDateFormatters formatters{QLocale(QLocale::English, QLocale::UnitedStates)};
};

TEST_F(DictationHistoryViewTest, AnEmptyHistoryShowsTheHeaderAndTheEmptyState) {
    auto view = makeView();
    EXPECT_EQ(view->countText(), "0 dictations");
    EXPECT_FALSE(view->clearAllButton()->isVisible());
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_TRUE(view->rows().empty());
    saveRender(view->grab().toImage(), "history-empty");
}

TEST_F(DictationHistoryViewTest, DaysAreListedNewestFirstAndNewDictationsAppearAtOnce) {
    fill();
    auto view = makeView();
    EXPECT_EQ(view->countText(), "4 dictations");
    EXPECT_TRUE(view->clearAllButton()->isVisible());
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(view->sectionDays(), (QStringList{"Dec 10, 2026", "Dec 9, 2026", "Dec 8, 2026"}));
    ASSERT_EQ(view->rows().size(), 4u);
    EXPECT_EQ(view->rows()[1]->entry().text, "Remind me to book the dentist.");
    // The text is shown as it stands and can be selected.
    EXPECT_TRUE(view->rows()[2]->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    saveRender(view->grab().toImage(), "history-days");

    // No events are processed between the signal and the checks, so the view must have updated by
    // the time emit returns.
    emit notifications.committed(QStringLiteral("Just now"));
    EXPECT_EQ(view->countText(), "5 dictations");
    ASSERT_EQ(view->rows().size(), 5u);
    EXPECT_EQ(view->rows()[0]->entry().text, "Just now");
    EXPECT_EQ(view->sectionDays().front(), formatters.dayText(QDateTime::currentDateTime()));

    // One entry: the singular.
    history->setEntries({history->entries().front()});
    EXPECT_EQ(view->countText(), "1 dictation");
}

TEST_F(DictationHistoryViewTest, HoveringARowTintsItAndOffersDeleteWhichRemovesAndSaves) {
    fill();
    auto view = makeView();
    DictationEntryRow* row = view->rows()[1];
    EXPECT_TRUE(row->copyButton()->isVisible());
    EXPECT_FALSE(row->deleteButton()->isVisible());

    hover(row, true);
    EXPECT_TRUE(row->isHovered());
    EXPECT_TRUE(row->deleteButton()->isVisible());
    EXPECT_EQ(row->deleteButton()->toolTip(), "Delete");
    // Jumps the fade to its end, so the pixel check sees the final tint without waiting for real
    // time to pass.
    row->hoverAnimation()->setCurrentTime(DictationEntryRow::kHoverMs);
    const QImage hovered = row->grab().toImage();
    EXPECT_EQ(QColor(hovered.pixel(2, 2)), Palette::fill().resolve(row));
    saveRender(view->grab().toImage(), "history-row-hovered");

    hover(row, false);
    EXPECT_FALSE(row->deleteButton()->isVisible());
    // Leaving has just hidden the delete button, so the row is entered again before the click.
    hover(row, true);

    // The id is copied first because the click removes this row; the row pointer must not be used
    // after it.
    const QUuid deleted = row->entry().id;
    QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(rowTexts(*view).size(), 3u);
    for (const auto& entry : history->entries()) EXPECT_NE(entry.id, deleted);
    // The test does not call save after the click, so the file shrinks from four entries to three
    // only if deleting saves by itself.
    EXPECT_EQ(savedFile().size(), 3u);
    EXPECT_EQ(view->countText(), "3 dictations");
}

// A dictation that reached no window says so under its text; the others carry no marking. The
// announcement of a text that went nowhere marks its row at once while the view is open.
TEST_F(DictationHistoryViewTest, ADictationThatReachedNoWindowIsMarkedNotInsertedUnderItsText) {
    fill();
    auto view = makeView();
    for (const DictationEntryRow* row : view->rows()) EXPECT_EQ(row->notInsertedMark(), nullptr);

    emit notifications.committed(QStringLiteral("Kept when Tandro quit."));
    emit notifications.committed(QStringLiteral("Pasted as usual."));
    // The signal carries only the text, and it names the older of the two new dictations. The mark
    // must therefore land on the row with that text, row 1, and not simply on the latest one.
    emit notifications.notInserted(QStringLiteral("Kept when Tandro quit."));
    ASSERT_EQ(view->rows().size(), 6u);
    ASSERT_EQ(view->rows()[1]->entry().text, "Kept when Tandro quit.");
    const QImage render = view->grab().toImage();
    saveRender(render, "history-not-inserted");
    EXPECT_EQ(view->rows()[0]->notInsertedMark(), nullptr);
    const DictationEntryRow* kept = view->rows()[1];
    const auto* mark = qobject_cast<const DesignText*>(kept->notInsertedMark());
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), "Not inserted");
    EXPECT_TRUE(mark->isVisibleTo(kept));
    // Both positions are converted to the row's coordinates so that they can be compared. A label
    // starting at y 10 with height 20 ends at 30, and the mark must then start at 30 or lower.
    const int textBottom = kept->textLabel()->mapTo(kept, QPoint(0, kept->textLabel()->height())).y();
    EXPECT_GE(mark->mapTo(kept, QPoint(0, 0)).y(), textBottom) << "the marking stands under the text";
    for (std::size_t i = 2; i < view->rows().size(); ++i) EXPECT_EQ(view->rows()[i]->notInsertedMark(), nullptr);
}

TEST_F(DictationHistoryViewTest, TheCopyButtonPutsTheEntrysTextOnTheClipboard) {
    fill();
    auto view = makeView();
    // This row holds the two-line entry, so the line break has to survive the copy as well.
    DictationEntryRow* row = view->rows()[2];
    QTest::mouseClick(row->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), row->entry().text);
    EXPECT_TRUE(row->copyButton()->copied());
}

TEST_F(DictationHistoryViewTest, ClearAllAsksFirstAndCancelKeepsEverything) {
    fill();
    auto view = makeView();
    QTest::mouseClick(view->clearAllButton(), Qt::LeftButton);
    // The click has to return while the question is still open; a dialog that blocked in its own
    // event loop would stop the test here.
    ASSERT_TRUE(view->showClearConfirm());
    QMessageBox* box = view->clearConfirmation();
    EXPECT_EQ(box->text(), "Clear all dictation history?");
    EXPECT_EQ(box->informativeText(), "This cannot be undone.");
    ASSERT_NE(buttonNamed(box, "Clear All"), nullptr);
    ASSERT_NE(buttonNamed(box, "Cancel"), nullptr);
    EXPECT_EQ(box->buttonRole(buttonNamed(box, "Clear All")), QMessageBox::DestructiveRole);
    saveRender(box->grab().toImage(), "history-clear-confirmation");

    QTest::mouseClick(buttonNamed(box, "Cancel"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(view->showClearConfirm());
    EXPECT_EQ(history->entries().size(), 4u);
    EXPECT_EQ(savedFile().size(), 4u);

    QTest::mouseClick(view->clearAllButton(), Qt::LeftButton);
    ASSERT_TRUE(view->showClearConfirm());
    // The box is asked for again because the earlier pointer belongs to the confirmation that
    // Cancel closed.
    QTest::mouseClick(buttonNamed(view->clearConfirmation(), "Clear All"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(view->showClearConfirm());
    EXPECT_TRUE(history->entries().empty());
    // Clearing leaves a file holding an empty array; it does not remove the file.
    EXPECT_EQ(savedFile(), nlohmann::json::array());
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_FALSE(view->clearAllButton()->isVisible());
    EXPECT_EQ(view->countText(), "0 dictations");
}

TEST_F(DictationHistoryViewTest, TheDayHeaderStaysPinnedWhileItsRowsScrollBeneath) {
    std::vector<DictationEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(entryAt(QStringLiteral("today %1").arg(i), QDate(2026, 12, 10), QTime(20 - i, 0)));
    for (int i = 0; i < 12; ++i) entries.push_back(entryAt(QStringLiteral("yesterday %1").arg(i), QDate(2026, 12, 9), QTime(20 - i, 0)));
    history->setEntries(entries);
    auto view = makeView(QSize(520, 300));
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    // Without something to scroll, the position changes below would have no effect and the pinned
    // day would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(view->pinnedDay(), "Dec 10, 2026");

    // Half-way through the first day its header still sits on top.
    bar->setValue(view->rows()[6]->y());
    EXPECT_EQ(view->pinnedDay(), "Dec 10, 2026");
    saveRender(view->grab().toImage(), "history-scrolled-pinned");

    // Rows 0 to 11 belong to the first day and 12 to 23 to the second, so row 16 is the fifth row
    // of December 9.
    bar->setValue(view->rows()[16]->y());
    EXPECT_EQ(view->pinnedDay(), "Dec 9, 2026");
}

TEST_F(DictationHistoryViewTest, ALongHistoryBuildsItsRowsInBatchesAsTheListScrollsDown) {
    std::vector<DictationEntry> entries;
    const QDateTime newest(QDate(2026, 12, 10), QTime(23, 0));
    for (int i = 0; i < 250; ++i) {
        DictationEntry entry = entryAt(QStringLiteral("entry %1").arg(i), QDate(2026, 1, 1), QTime(0, 0));
        // Replaces the placeholder date with one an hour earlier per entry, starting at 23:00.
        // Entries 0 to 23 fill December 10, and 250 entries give ten full days plus ten entries on
        // an eleventh.
        entry.date = DictationEntry::referenceSeconds(newest.addSecs(-3600 * i));
        entries.push_back(entry);
    }
    history->setEntries(entries);
    auto view = makeView(QSize(520, 400));
    EXPECT_EQ(view->countText(), "250 dictations");
    // The header already counts all 250 entries while only the first batch has rows, so the count
    // cannot come from the rows built.
    ASSERT_EQ(view->rows().size(), DictationHistoryView::kRowBatch);
    EXPECT_TRUE(view->hasMoreRows());

    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    // The step limit turns a list that never finishes into a failed check instead of an endless
    // loop. If each step adds one batch, the first batch and five more must cover 250 rows, so a
    // batch size below 42 would need more steps.
    for (int step = 0; step < 5 && view->hasMoreRows(); ++step) {
        QApplication::processEvents();  // lays the new rows out
        // The maximum grows only once the new rows are laid out, and setting an unchanged value
        // would not scroll, hence the event processing before it.
        bar->setValue(bar->maximum());
    }
    EXPECT_FALSE(view->hasMoreRows());
    ASSERT_EQ(view->rows().size(), 250u);
    EXPECT_EQ(view->rows().back()->entry().text, "entry 249");
    EXPECT_EQ(view->sectionDays().size(), 11);  // one day per 24 entries

    // A change of the list keeps every row that was built.
    view->deleteEntry(view->rows()[240]->entry().id);
    EXPECT_EQ(view->rows().size(), 249u);
}

}  // namespace
}  // namespace tandro

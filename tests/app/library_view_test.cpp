#include "app/library_view.h"

#include "app/meeting_list_delegate.h"
#include "app/meeting_list_model.h"
#include "tests/app/app_test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QPaintEvent>
#include <QVariantAnimation>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// The sidebar's list over a small library with the real row views.
class LibraryListTest : public ::testing::Test {
protected:
    std::unique_ptr<LibraryView> makeSidebar() {
        AppEnvironment env = world.environment(true);
        const auto makeRow = env.makeMeetingRow;
        env.makeMeetingRow = [this, makeRow](const Meeting& meeting, QWidget* parent) {
            ++rowsMade;
            return makeRow(meeting, parent);
        };
        auto sidebar = std::make_unique<LibraryView>(env, [] {});
        sidebar->resize(280, 700);
        sidebar->show();
        test::settle();
        return sidebar;
    }

    // What the list shows, row by row: "# Name" for a header, else the title.
    static QStringList shownRows(const LibraryView& sidebar) {
        QStringList rows;
        const MeetingListModel& model = *sidebar.listModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (const QString* name = model.sectionAt(row)) {
                rows.append(QStringLiteral("# ") + *name);
                EXPECT_EQ(index.data(MeetingListModel::kSectionNameRole).toString(), *name);
                EXPECT_EQ(model.flags(index), Qt::NoItemFlags) << row;
            } else {
                rows.append(index.data(Qt::DisplayRole).toString());
                EXPECT_TRUE(model.flags(index) & Qt::ItemIsSelectable) << row;
                EXPECT_EQ(index.data(MeetingListModel::kMeetingIdRole).toUuid(), model.meetingAt(row)->id);
            }
        }
        return rows;
    }

    QString selectedTitle() const {
        return world.library.selectedMeeting() ? world.library.selectedMeeting()->title : QString();
    }

    test::ShellFixture world;
    int rowsMade = 0;
};

// Headers and rows come in the library's groups and order; the selection is
// the library's, clicks and the arrow keys move it over meetings only.
TEST_F(LibraryListTest, ShowsGroupsRowsAndSelectionAsTheLibraryHasThem) {
    Meeting standup = world.makeMeeting(QStringLiteral("Standup"), 1h);
    standup.attendees = {QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Carol")};
    standup.tags = {QStringLiteral("team")};
    const Meeting review = world.makeMeeting(QStringLiteral("Design review"), 25h, MeetingStatus::summarizing);
    const Meeting planning = world.makeMeeting(QStringLiteral("Planning"), 50h, MeetingStatus::transcribing);
    const Meeting quarterly = world.makeMeeting(QStringLiteral("Quarterly"), 24h * 30);
    const Meeting old = world.makeMeeting(QStringLiteral("Old one"), 24h * 300);
    world.add({standup, review, planning, quarterly, old});
    world.library.setSelectedMeeting(planning);
    auto sidebar = makeSidebar();

    EXPECT_EQ(shownRows(*sidebar),
              (QStringList{"# Today", "Standup", "# Yesterday", "Design review", "# This Week", "Planning", "# Earlier",
                           "Quarterly", "Old one"}));
    EXPECT_EQ(sidebar->sectionNames(), (QStringList{"Today", "Yesterday", "This Week", "Earlier"}));
    QListView& list = *sidebar->list();
    EXPECT_EQ(list.currentIndex(), sidebar->indexFor(planning.id));
    EXPECT_EQ(list.selectionModel()->selectedIndexes(), QModelIndexList{sidebar->indexFor(planning.id)});
    test::saveRender(sidebar->grab().toImage(), QStringLiteral("sidebar-list"));

    // The keys that move the selection step over the headers.
    const struct {
        Qt::Key key;
        const char* selected;
    } steps[] = {{Qt::Key_Down, "Quarterly"},    {Qt::Key_Down, "Old one"}, {Qt::Key_Down, "Old one"},
                 {Qt::Key_Up, "Quarterly"},      {Qt::Key_Up, "Planning"},  {Qt::Key_Up, "Design review"},
                 {Qt::Key_Home, "Standup"},  // the first row is a header
                 {Qt::Key_End, "Old one"},   {Qt::Key_PageUp, "Standup"}, {Qt::Key_PageDown, "Old one"},
                 {Qt::Key_Home, "Standup"},  {Qt::Key_Up, "Standup"}};
    for (const auto& step : steps) {
        QTest::keyClick(&list, step.key);
        EXPECT_EQ(selectedTitle(), QString::fromLatin1(step.selected)) << step.selected;
        EXPECT_EQ(list.currentIndex(), sidebar->indexFor(world.library.selectedMeeting()->id)) << step.selected;
    }

    // A click selects the row's meeting; a click on a header selects nothing.
    const QRect reviewRow = list.visualRect(sidebar->indexFor(review.id));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, reviewRow.center());
    EXPECT_EQ(selectedTitle(), QStringLiteral("Design review"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(0, 0)).center());
    EXPECT_EQ(selectedTitle(), QStringLiteral("Design review"));

    // The lockup clears the list's selection too.
    QTest::mouseClick(sidebar->lockupButton(), Qt::LeftButton);
    EXPECT_FALSE(world.library.selectedMeeting());
    EXPECT_TRUE(list.selectionModel()->selectedIndexes().isEmpty());
}

// Filtering by a title and by a transcript word; the selected meeting stays
// selected while it is listed and is marked again when the filter lets it back.
TEST_F(LibraryListTest, FiltersByTitleAndTranscriptKeepingTheSelection) {
    const Meeting standup = world.makeMeeting(QStringLiteral("Standup"), 1h);
    const Meeting review = world.makeMeeting(QStringLiteral("Design review"), 25h);
    const Meeting budget = world.makeMeeting(QStringLiteral("Budget"), 24h * 30);
    test::writeFile(standup.folderURL / "transcript.md", "[00:01] The ROADMAP is fine");
    world.add({standup, review, budget});
    world.library.setSelectedMeeting(review);
    auto sidebar = makeSidebar();
    QListView& list = *sidebar->list();

    const struct {
        const char* text;
        QStringList rows;
        bool reviewListed;
    } cases[] = {
        {"REV", {"# Yesterday", "Design review"}, true},
        {"roadmap", {"# Today", "Standup"}, false},
        {"e", {"# Today", "Standup", "# Yesterday", "Design review", "# Earlier", "Budget"}, true},
        {"zzz", {}, false},
        {"", {"# Today", "Standup", "# Yesterday", "Design review", "# Earlier", "Budget"}, true},
    };
    for (const auto& c : cases) {
        sidebar->searchField()->clear();
        QTest::keyClicks(sidebar->searchField(), QString::fromLatin1(c.text));
        ASSERT_TRUE(test::processEventsUntil([&] { return !world.library.isSearchingTranscripts(); })) << c.text;
        test::settle();
        EXPECT_EQ(shownRows(*sidebar), c.rows) << c.text;
        EXPECT_EQ(selectedTitle(), QStringLiteral("Design review")) << c.text;  // filtering never changes it
        EXPECT_EQ(list.currentIndex().isValid(), c.reviewListed) << c.text;
        if (c.reviewListed) {
            EXPECT_EQ(list.currentIndex(), sidebar->indexFor(review.id)) << c.text;
        }
    }

    // Keystrokes and transcript results that leave the rows as they are make
    // the view lay out nothing again: typing keeps every row until the
    // search answers, which then narrows the list once.
    QSignalSpy resets(sidebar->listModel(), &QAbstractItemModel::modelReset);
    QTest::keyClicks(sidebar->searchField(), QStringLiteral("design"));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.library.isSearchingTranscripts(); }));
    test::settle();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(shownRows(*sidebar), (QStringList{"# Yesterday", "Design review"}));
    EXPECT_EQ(list.currentIndex(), sidebar->indexFor(review.id));
    QTest::keyClick(sidebar->searchField(), Qt::Key_Backspace);
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.library.isSearchingTranscripts(); }));
    test::settle();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(shownRows(*sidebar), (QStringList{"# Yesterday", "Design review"}));
}

// Page Up and Page Down in a list longer than the sidebar land on meetings,
// whichever rows the page ends on.
TEST_F(LibraryListTest, PageKeysLandOnMeetingsInALongList) {
    std::vector<Meeting> meetings;
    for (int i = 0; i < 60; ++i) {
        meetings.push_back(world.makeMeeting(QStringLiteral("Meeting %1").arg(i), std::chrono::hours(7 * i)));
    }
    world.add(meetings);
    world.library.setSelectedMeeting(meetings.front());
    auto sidebar = makeSidebar();
    QListView& list = *sidebar->list();
    std::vector<QString> visited;
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp,
                        Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home}) {
        QTest::keyClick(&list, key);
        ASSERT_TRUE(sidebar->listModel()->meetingAt(list.currentIndex().row())) << list.currentIndex().row();
        EXPECT_EQ(list.currentIndex(), sidebar->indexFor(world.library.selectedMeeting()->id));
        visited.push_back(selectedTitle());
    }
    EXPECT_NE(visited[0], QStringLiteral("Meeting 0"));  // a page down moves
    EXPECT_EQ(visited[6], QStringLiteral("Meeting 0"));
    EXPECT_EQ(visited[7], QStringLiteral("Meeting 59"));
    EXPECT_EQ(visited[8], QStringLiteral("Meeting 0"));
}

// The pill of a meeting that transcribes or summarizes pulses in the list:
// each tick of the list's pulse paints just those rows again, at the pulse's
// opacity; the pulse stops once no listed meeting has such a pill.
TEST_F(LibraryListTest, PulsingPillsRepaintOnlyTheirRowsOnEachTick) {
    const Meeting standup = world.makeMeeting(QStringLiteral("Standup"), 1h);
    const Meeting review = world.makeMeeting(QStringLiteral("Design review"), 25h, MeetingStatus::summarizing);
    const Meeting planning = world.makeMeeting(QStringLiteral("Planning"), 50h, MeetingStatus::transcribing);
    world.add({standup, review, planning});
    auto sidebar = makeSidebar();
    MeetingListView& list = *sidebar->list();
    QVariantAnimation* pulse = list.pulse();
    ASSERT_EQ(pulse->state(), QAbstractAnimation::Running);
    pulse->pause();  // the test moves the clock itself
    pulse->setCurrentTime(0);

    struct PaintSpy : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } spy;
    list.viewport()->installEventFilter(&spy);
    test::settle();
    const QRect readyRow = list.visualRect(sidebar->indexFor(standup.id));
    const QRect summarizingRow = list.visualRect(sidebar->indexFor(review.id));
    const QRect transcribingRow = list.visualRect(sidebar->indexFor(planning.id));
    const auto picture = [&](const QRect& row) { return list.viewport()->grab(row).toImage(); };
    const QImage readyBefore = picture(readyRow);
    const QImage pulsingBefore = picture(summarizingRow);

    for (int ms : {300, 900, 1500}) {
        spy.painted = QRegion();
        pulse->setCurrentTime(ms);
        test::settle();
        EXPECT_TRUE(spy.painted.contains(summarizingRow)) << ms;
        EXPECT_TRUE(spy.painted.contains(transcribingRow)) << ms;
        EXPECT_FALSE(spy.painted.intersects(readyRow)) << ms;
    }
    pulse->setCurrentTime(900);  // the dimmest
    EXPECT_NE(picture(summarizingRow), pulsingBefore) << "the dot fades";
    EXPECT_EQ(picture(readyRow), readyBefore);

    // Once both are ready, nothing pulses any more.
    for (const Meeting& done : {review, planning}) {
        world.library.changeMeeting(done, [](Meeting& m) { m.status = MeetingStatus::ready; });
    }
    world.library.waitForPendingSaves();
    test::settle();
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Stopped);
}

// A long library makes row widgets only for the rows painted, keeps a bounded
// number of them, and paints every row as the row view itself looks.
TEST_F(LibraryListTest, MakesRowsOnlyForWhatIsShown) {
    std::vector<Meeting> meetings;
    for (int i = 0; i < 400; ++i) {
        Meeting m = world.makeMeeting(QStringLiteral("Meeting %1").arg(i), std::chrono::hours(5 * i));
        if (i % 3 == 0) m.tags = {QStringLiteral("tagged")};
        if (i % 4 == 0) m.attendees = {QStringLiteral("Alice")};
        meetings.push_back(m);
    }
    world.add(meetings);
    auto sidebar = makeSidebar();
    QListView& list = *sidebar->list();
    EXPECT_EQ(list.model()->rowCount(), 404);
    EXPECT_LT(rowsMade, 40);
    for (int i = 0; i < 40; ++i) {
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() * i / 39);
        list.viewport()->repaint();
    }
    auto* delegate = static_cast<MeetingListDelegate*>(list.itemDelegate());
    EXPECT_LE(delegate->keptRows(), MeetingListDelegate::kMaxKeptRows);
    EXPECT_GT(rowsMade, 100);  // rows from all over the list were painted

    // Rows of each shape have the height of their row view.
    for (int row : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        const Meeting* meeting = sidebar->listModel()->meetingAt(row);
        if (!meeting) continue;
        std::unique_ptr<QWidget> view(world.environment(true).makeMeetingRow(*meeting, nullptr));
        EXPECT_EQ(list.visualRect(list.model()->index(row, 0)).height(), view->sizeHint().height()) << row;
    }
}

}  // namespace
}  // namespace tandro

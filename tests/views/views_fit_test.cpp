// Views that fit their text: long titles and attendee lists end in "…"
// instead of widening the window, and a notes section shows its whole text.
#include "core/design/design_text.h"
#include "core/design/tq_status_pill.h"
#include "core/duration_monitor.h"
#include "core/meeting_file_problem.h"
#include "views/meeting_detail_view.h"
#include "views/meeting_notice_view.h"
#include "views/rename_popover.h"
#include "views/summary_section_view.h"
#include "tests/views/meeting_detail_rig.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <system_error>

namespace tandro {
namespace {

const QString kLongTitle = QStringLiteral(
    "Quarterly planning with the platform, design and research teams about the roadmap for the next two quarters");
const QStringList kSevenAttendees = {QStringLiteral("Ana Lima"),       QStringLiteral("Ben Okafor"),
                                     QStringLiteral("Chiara Rossi"),   QStringLiteral("Dmitri Volkov"),
                                     QStringLiteral("Emma Johansson"), QStringLiteral("Farid Haddad"),
                                     QStringLiteral("Grace Kim")};

class ViewsFitTest : public ::testing::Test, protected test::MeetingDetailRig {
protected:
    std::unique_ptr<MeetingDetailView> makeDetail(const Meeting& meeting, QSize size) {
        return show(meeting, services(), size);
    }
};

// The detail header of a meeting with a long title and seven attendees fits
// a 760-point pane: the title and the attendee list end in "…" and the
// header asks for no more width than the pane has. A failed meeting shows
// the "Failed" pill.
TEST_F(ViewsFitTest, DetailHeaderElidesTitleAndAttendees) {
    Meeting meeting = world.meeting(MeetingStatus::failed);
    meeting.title = kLongTitle;
    meeting.attendees = kSevenAttendees;
    meeting.durationSeconds = 3725;
    meeting.tags = {QStringLiteral("planning"), QStringLiteral("q3")};
    const QSize pane(760, 600);
    auto view = makeDetail(meeting, pane);
    EXPECT_LE(view->minimumSizeHint().width(), pane.width());
    EXPECT_EQ(view->width(), pane.width());

    DesignText* title = view->titleText();
    EXPECT_EQ(title->text(), kLongTitle);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    EXPECT_LE(title->mapTo(view.get(), QPoint(title->width(), 0)).x(), pane.width());

    DesignText* attendees = nullptr;
    for (DesignText* text : view->findChildren<DesignText*>(QStringLiteral("metaText"))) {
        if (text->text().contains(QStringLiteral("Grace Kim"))) {
            attendees = text;
        } else {
            // Date and duration give no width away.
            EXPECT_EQ(text->shownText(), text->text());
        }
    }
    ASSERT_NE(attendees, nullptr);
    EXPECT_TRUE(attendees->shownText().endsWith(QChar(0x2026))) << attendees->shownText().toStdString();
    EXPECT_LE(attendees->mapTo(view.get(), QPoint(attendees->width(), 0)).x(), pane.width());

    ASSERT_NE(view->statusPill(), nullptr);
    EXPECT_EQ(view->statusPill()->status(), MeetingStatus::failed);
    EXPECT_EQ(TQStatusPill::lookFor(MeetingStatus::failed).word, QStringLiteral("Failed"));
    test::render(view.get(), QStringLiteral("fit-detail-header-long-title-seven-attendees"));
}

// A notice longer than the pane is wide (a meeting folder that cannot be
// opened, a failure naming a long path) wraps within the pane: the notice ends
// at the pane's right edge, and its text is as tall as its wrapped lines.
TEST_F(ViewsFitTest, ANoticeWrapsWithinThePane) {
    const struct {
        const char* name;
        QString failureReason;
        QString fileProblem;
    } cases[] = {
        {"folder that cannot be opened", QString(),
         meeting_file_problem::folderUnopened(std::make_error_code(std::errc::permission_denied))},
        {"failure and kept files",
         meeting_file_problem::transcriptNotSaved(
             QStringLiteral("/home/someone/Documents/Tandro/2025-03-04 \u2014 Quarterly planning with the platform "
                            "team/transcript.md"),
             QStringLiteral("No space left on device")),
         meeting_file_problem::keptAside(QStringLiteral("transcript"), QStringLiteral("transcript.md.unreadable-2"))},
    };
    for (const auto& c : cases) {
        for (const int paneWidth : {860, 560}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(paneWidth));
            Meeting meeting = world.meeting(MeetingStatus::failed);
            meeting.failureReason = c.failureReason;
            meeting.fileProblem = c.fileProblem;
            const QSize pane(paneWidth, 600);
            auto view = makeDetail(meeting, pane);
            EXPECT_LE(view->minimumSizeHint().width(), pane.width());
            EXPECT_EQ(view->width(), pane.width());
            MeetingNoticeView* notice = view->noticeView();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_LE(notice->mapTo(view.get(), QPoint(notice->width(), 0)).x(), pane.width());
            DesignText* detail = notice->detailText();
            EXPECT_TRUE(detail->text().contains(c.fileProblem));
            EXPECT_LE(detail->mapTo(view.get(), QPoint(detail->width(), 0)).x(), pane.width());
            EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "lines cut off at the bottom";
            test::render(view.get(), QStringLiteral("fit-notice-%1").arg(paneWidth));
        }
    }
}

// A notes section of two paragraphs shows every line: the text view is as
// tall as its laid-out text and never scrolls its first line out of sight.
TEST_F(ViewsFitTest, NotesSectionTextIsFullyVisible) {
    SummarySection section;
    section.id = QUuid::createUuid();
    section.heading = QStringLiteral("Summary");
    section.content = SectionContent::narrative(
        {QStringLiteral("The team agreed to ship the sign-in rework first and to move the calendar import to the next "
                        "cycle, since the design review showed open questions about recurring events."),
         QStringLiteral("Budget stays as planned. Grace will check the vendor contract before Friday and report back "
                        "in the next weekly sync.")});
    ActionItemStates states;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* view = new SummarySectionView(section, Binding<ActionItemStates>{[&] { return states; },
                                                                          [&](const ActionItemStates& s) { states = s; }},
                                        &host);
    column->addWidget(view);
    column->addStretch(1);
    for (int width : {320, 520, 760}) {
        SCOPED_TRACE(width);
        host.resize(width, 700);
        host.show();
        test::settle();
        auto* text = qobject_cast<QTextEdit*>(view->bodyText());
        ASSERT_NE(text, nullptr);
        text->document()->setTextWidth(text->viewport()->width());
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(text->verticalScrollBar()->value(), 0);
        EXPECT_GE(text->viewport()->height(), static_cast<int>(std::floor(text->document()->size().height())));
        test::render(&host, QStringLiteral("fit-notes-two-paragraphs-%1").arg(width));
    }
}

}  // namespace
}  // namespace tandro

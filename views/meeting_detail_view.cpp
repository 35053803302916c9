/*
 * Shows one meeting as a header, a tab bar and the content of a single tab below them. The
 * constructor fills in unset services, builds the fixed widgets, connects the signals and then
 * runs the refresh steps once. Title, status pill and notice are derived afresh from
 * currentRecord(), which weighs meeting_ against the recorder and the library, so their signals
 * need only call a refresh method. The meta row reads meeting_ itself and is rebuilt only when
 * setMeeting() replaces it. Switching tabs deletes the old content and builds the new one from
 * meeting_, while a rename collects its text in editedTitle_ until saveTitle() hands it on.
 */
#include "views/meeting_detail_view.h"

#include "account/analytics_service.h"
#include "core/design/button_style.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/pulse_modifier.h"
#include "core/design/symbol_view.h"
#include "core/design/tq_divider.h"
#include "core/design/tq_save_checkmark.h"
#include "core/design/tq_status_pill.h"
#include "core/design/tq_tag.h"
#include "core/duration_monitor.h"
#include "core/meeting_library.h"
#include "views/meeting_fields.h"
#include "views/meeting_notice_view.h"
#include "views/metadata_tab_view.h"
#include "views/recording_controls.h"
#include "views/rename_popover.h"
#include "views/speech_model_watch.h"
#include "views/summary_tab_view.h"
#include "views/transcript_tab_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tandro {

namespace {

// Used both when the buttons are created and on each refresh, so an active and an inactive tab
// differ here only in weight and colour. The underline is not part of the look; refreshTabBar()
// paints it.
ButtonLook tabLook(DetailTab tab, bool active) {
    ButtonLook look;
    look.symbol = detailTabSymbol(tab);
    look.symbolSize = 12;
    look.text = detailTabLabel(tab);
    look.font = DesignFonts::system(13, active ? QFont::DemiBold : QFont::Normal);
    look.foreground = active ? Palette::accent() : Palette::textSecondary();
    look.spacing = 5;
    look.padding = QMarginsF(16, 10, 16, 10);
    return look;
}

// A symbol and a text side by side, as the meta row's labels show them.
// `elided`: the text may end in "…" when the row runs out of width (the
// attendee list); date and duration always show whole.
QWidget* metaLabel(const std::string& symbol, const QString& text, QWidget* parent, bool elided = false) {
    auto* label = new QWidget(parent);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView(symbol, 12, Palette::textSecondary(), label));
    auto* words = new DesignText(text, DesignFonts::system(12), Palette::textSecondary(), label);
    // metaRowTexts() finds the text by this object name, so the two must change together.
    words->setObjectName(QStringLiteral("metaText"));
    words->setElided(elided);
    row->addWidget(words);
    return label;
}

}  // namespace

// The first tab is chosen from meeting_.status and not from the parameter, which has been moved
// from by then. This relies on meeting_ being declared before activeTab_, as members are
// initialised in declaration order.
MeetingDetailView::MeetingDetailView(Meeting meeting, Services services, QWidget* parent)
    : RoundedPanel(Palette::surface(), 0, parent),
      meeting_(std::move(meeting)),
      services_(std::move(services)),
      activeTab_(initialDetailTab(meeting_.status)) {
    // After these defaults the monitor, usage callbacks, tickers and scheduler are used without
    // checks. Recorder, library and speech model have no default and may stay null, so each use of
    // them is guarded.
    if (!services_.durationMonitor) services_.durationMonitor = &DurationMonitor::shared();
    if (!services_.usage.trackClick) {
        services_.usage.trackClick = [](const std::string& page, const std::string& element) {
            AnalyticsService::shared().trackClick(page, element);
        };
    }
    if (!services_.usage.trackPageView) {
        services_.usage.trackPageView = [](const std::string& name) { AnalyticsService::shared().trackPageView(name); };
    }
    if (!services_.tickers) services_.tickers = ViewTicker::timerFactory();
    if (!services_.scheduler) {
        services_.scheduler = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
            // The context object ties the task to its receiver: if that is destroyed before the
            // delay ends, Qt drops the task, so lambdas capturing the view do not run on a dead
            // object.
            QTimer::singleShot(delay, context, std::move(task));
        };
    }
    // Must follow the defaults above, since it copies them. Recorder and monitor are overwritten
    // so that header and recording tab follow the same ones; tickers, scheduler and reveal set by
    // the caller for the tab are kept.
    services_.recordingTab.recorder = services_.recorder;
    services_.recordingTab.durationMonitor = services_.durationMonitor;
    if (!services_.recordingTab.tickers) services_.recordingTab.tickers = services_.tickers;
    if (!services_.recordingTab.scheduler) services_.recordingTab.scheduler = services_.scheduler;
    if (!services_.recordingTab.reveal && services_.reveal) services_.recordingTab.reveal = services_.reveal;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: the title row above the meta row.
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(28, 20, 28, 16);
    headerColumn->setSpacing(10);

    titleRow_ = new QHBoxLayout;
    titleRow_->setSpacing(10);
    titleText_ = new DesignText(QString(), DesignFonts::system(18, QFont::DemiBold), Palette::textPrimary(), header);
    titleText_->setTracking(-0.2);
    titleText_->setElided(true);  // a long title ends in "…" instead of widening the window
    titleRow_->addWidget(titleText_);

    auto* rename = new PaintedButton(QSize(24, 24), [](QPainter& painter, const QRectF& bounds, const QWidget* w) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ContinuousShape::roundedRect(bounds, 5), Palette::fill().resolve(w));
        ButtonLook pencil;
        pencil.symbol = "pencil";
        pencil.symbolSize = 12;
        pencil.foreground = Palette::textSecondary();
        pencil.paint(painter, bounds, w);
    }, header);
    rename->setToolTip(QStringLiteral("Rename recording"));
    connect(rename, &QAbstractButton::clicked, this, &MeetingDetailView::beginRename);
    renameButton_ = rename;
    titleRow_->addWidget(rename);

    // Besides confirming a rename, this mark is the anchor for the status pill, which
    // refreshHeader() inserts right after it. It has to stay in titleRow_ even while hidden.
    savedMark_ = new TQSaveCheckmark(header);
    savedMark_->hide();
    titleRow_->addWidget(savedMark_);
    titleRow_->addStretch(1);  // the pill goes in before this spacer

    // Built once and then only shown or hidden by refreshHeader(), in turn with the Share button.
    liveIndicator_ = new QWidget(header);
    auto* live = new QHBoxLayout(liveIndicator_);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(10);
    auto* clockGroup = new QHBoxLayout;
    clockGroup->setSpacing(5);
    auto* dot = new RoundedPanel(Palette::red(), 0, liveIndicator_);
    dot->setCapsule(true);
    dot->setFixedSize(7, 7);
    PulseModifier::apply(dot);
    clockGroup->addWidget(dot);
    elapsedText_ = new DesignText(QString(), DesignFonts::monospaced(13, QFont::DemiBold), Palette::red(),
                                  liveIndicator_);
    clockGroup->addWidget(elapsedText_);
    live->addLayout(clockGroup);
    auto* deviceGroup = new QHBoxLayout;
    deviceGroup->setSpacing(4);
    deviceGroup->addWidget(new SymbolView("lock.fill", 10, Palette::green(), liveIndicator_));
    deviceGroup->addWidget(
        new DesignText(QStringLiteral("On-device"), DesignFonts::system(12), Palette::textSecondary(), liveIndicator_));
    live->addLayout(deviceGroup);
    titleRow_->addWidget(liveIndicator_);

    auto* share = new QPushButton(QStringLiteral("Share"), header);
    ButtonStyle::apply(share, ButtonStyle::Variant::secondary);
    shareButton_ = share;  // what sharing from here would do is not settled: no action
    titleRow_->addWidget(share);
    headerColumn->addLayout(titleRow_);

    metaRow_ = new QHBoxLayout;
    metaRow_->setSpacing(10);
    headerColumn->addLayout(metaRow_);
    notice_ = new MeetingNoticeView(header);
    notice_->hide();
    headerColumn->addWidget(notice_);
    root->addWidget(header);
    root->addWidget(new TQDivider(this));

    // Tab bar: recording, transcript and notes; the metadata tab has no button.
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    for (DetailTab tab : kTabBarTabs) {
        auto* button = PaintedButton::labelled(tabLook(tab, false), bar);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        barRow->addWidget(button);
        // Buttons are appended in the order of kTabBarTabs; refreshTabBar() maps an index back to
        // its tab through that same order.
        tabButtons_.append(button);
    }
    barRow->addStretch(1);
    root->addWidget(bar);
    root->addWidget(new TQDivider(this));

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    root->addLayout(contentLayout_, 1);

    if (services_.library) {
        connect(services_.library, &MeetingLibrary::meetingsChanged, this, &MeetingDetailView::refreshHeader);
    }
    if (services_.recorder) {
        connect(services_.recorder, &RecordingControls::stateChanged, this, &MeetingDetailView::refreshHeader);
        connect(services_.recorder, &RecordingControls::currentMeetingChanged, this, &MeetingDetailView::refreshHeader);
    }
    // Needs no guard, unlike the connections around it, because the monitor was defaulted above.
    connect(services_.durationMonitor, &DurationMonitor::secondsChanged, this, &MeetingDetailView::refreshElapsed);
    if (services_.speechModel) {
        connect(services_.speechModel, &SpeechModelWatch::changed, this, &MeetingDetailView::refreshNotice);
    }

    // Runs last because these steps use the widgets and layouts created above. Signals report only
    // later changes, so the initial state has to be pulled in here.
    rebuildMetaRow();
    refreshHeader();
    refreshTabBar();
    buildTabContent();
}

MeetingDetailView::~MeetingDetailView() {
    // The form's binding and callbacks capture this view, and its last Hide event passes through
    // eventFilter(). Deleting it here lets that happen while the members still exist, before the
    // base class takes down the remaining children.
    delete popover_.data();
}

// Only the tab on show is updated, as the getters for the others return null; those receive
// meeting_ when they are built. The active tab stays as it is even if the new status would have
// led to another initial one.
void MeetingDetailView::setMeeting(const Meeting& meeting) {
    meeting_ = meeting;
    rebuildMetaRow();
    refreshHeader();
    if (auto* tab = recordingTab()) tab->setMeeting(meeting_);
    if (auto* tab = transcriptTab()) tab->setMeeting(meeting_);
    if (auto* tab = summaryTab()) tab->setMeeting(meeting_);
    if (auto* tab = metadataTab()) tab->setMeeting(meeting_);
}

// Any state but idle counts as running. The question goes to the recorder alone and does not
// compare its meeting with meeting_.
bool MeetingDetailView::isRecordingRunning() const {
    return services_.recorder && services_.recorder->state() != RecordingState::idle;
}

// Collects the three places a newer version of the meeting can come from and leaves the choice to
// detailRecordOf(). Without a recorder the state is idle with no recording, and without a library
// the list is empty, so the view also works with neither.
Meeting MeetingDetailView::currentRecord() const {
    const RecordingState state = services_.recorder ? services_.recorder->state() : RecordingState::idle;
    const std::optional<Meeting> recording =
        services_.recorder ? services_.recorder->currentMeeting() : std::optional<Meeting>();
    static const QList<Meeting> kNone;
    return detailRecordOf(meeting_, state, recording, services_.library ? services_.library->meetings() : kNone);
}

QString MeetingDetailView::currentTitle() const {
    return currentRecord().title;
}

MeetingStatus MeetingDetailView::currentStatus() const {
    return currentRecord().status;
}

void MeetingDetailView::beginRename() {
    delete popover_.data();  // at most one form; its delayed steps go with it
    // Seeded anew at each opening, so text left over from a cancelled rename does not come back.
    editedTitle_ = meeting_.title;
    // Has to come after the delete above: destroying a form that is still visible can send a Hide
    // through eventFilter(), which clears this flag.
    showRename_ = true;
    // Both directions go through editedTitle_, so saveTitle() finds the typed text there without
    // asking the form.
    Binding<QString> title{[this] { return editedTitle_; }, [this](const QString& text) { editedTitle_ = text; }};
    auto* popover = new RenamePopover(
        std::move(title),
        [this] {
            // Saves before closing, while the form is still open. The cancel callback below only
            // closes, which leaves editedTitle_ unused.
            saveTitle();
            closeRename();
        },
        [this] { closeRename(); }, this, services_.scheduler);
    popover->setWindowFlags(Qt::Popup);
    // Closing then frees the form through deleteLater(), so a callback that was called by the form
    // can return before the form is gone.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover_ = popover;
    popoverObject_ = popover;
    // A popover dismissed from outside (a click elsewhere) ends the rename too.
    popover->installEventFilter(this);
    // The size must be settled before width() is read for centring. With a button 24 wide and a
    // form 240 wide, the form's left edge lands 12 - 120 = -108 from the button's left edge, and
    // its top 4 below the button.
    popover->adjustSize();
    const QPoint below = renameButton_->mapToGlobal(QPoint(renameButton_->width() / 2, renameButton_->height()));
    popover->move(below.x() - popover->width() / 2, below.y() + 4);
    popover->show();
}

bool MeetingDetailView::eventFilter(QObject* watched, QEvent* event) {
    // Compared as a plain object: the popover may already be half destroyed
    // when its last Hide arrives, and must not be cast to its own type then.
    if (event->type() == QEvent::Hide && watched == popoverObject_) showRename_ = false;
    // The Hide is only observed; it still goes on to the popover.
    return RoundedPanel::eventFilter(watched, event);
}

void MeetingDetailView::closeRename() {
    // Cleared here as well as in eventFilter(), so the flag is right even when the popover is
    // already gone and no Hide follows.
    showRename_ = false;
    if (popover_) popover_->close();
}

void MeetingDetailView::saveTitle() {
    const meeting_edits::Target target =
        meeting_edits::saveTitle(meeting_, editedTitle_, currentTitle(), services_.recorder, services_.library);
    // With no target nothing was stored, so neither the check mark nor a header refresh is due.
    if (target == meeting_edits::Target::none) return;
    showTitleSaved_ = true;
    savedMark_->show();
    refreshHeader();
    // Only the latest rename ends the check mark, 1.1 s after it was made.
    const int generation = ++titleSavedGeneration_;
    // Each pending task remembers the generation it was made for. With renames at 0 ms and 600 ms,
    // the task at 1100 ms sees a newer generation and does nothing, and the one at 1700 ms hides
    // the mark. Without the number the second mark would vanish after only 500 ms.
    services_.scheduler(kTitleSavedDuration, this, [this, generation] {
        if (generation != titleSavedGeneration_) return;
        showTitleSaved_ = false;
        savedMark_->hide();
    });
}

// Clicking the active tab keeps its content, and with it whatever state the tab holds, but the
// click is still counted. activeTab_ is set first because both calls after it read it.
void MeetingDetailView::selectTab(DetailTab tab) {
    if (tab != activeTab_) {
        activeTab_ = tab;
        refreshTabBar();
        buildTabContent();
    }
    services_.usage.trackClick(kPageName, detailTabElement(tab));
}

void MeetingDetailView::showEvent(QShowEvent* event) {
    RoundedPanel::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and do not count as a new page view.
    if (!event->spontaneous()) services_.usage.trackPageView(kPageName);
}

void MeetingDetailView::refreshHeader() {
    const Meeting record = currentRecord();
    titleText_->setText(record.title);
    TQStatusPill::showStatus(pill_, meetingPillStatus(record.status, record.failureReason), titleText_->parentWidget(), [this](TQStatusPill* pill) {
        // The position is looked up at the time of insertion. With title 0, rename button 1 and
        // mark 2, the pill goes in at 3 and pushes the spacer to 4, so it stays next to the title.
        titleRow_->insertWidget(titleRow_->indexOf(savedMark_) + 1, pill);
    });
    const bool running = isRecordingRunning();
    liveIndicator_->setVisible(running);
    shareButton_->setVisible(!running);
    refreshElapsed();
    refreshNotice();
}

// Also connected directly to the speech model's signal, as a change there affects the notice but
// not the rest of the header. Without a watch, a default activity is used.
void MeetingDetailView::refreshNotice() {
    const Meeting record = currentRecord();
    const SpeechModelActivity model = services_.speechModel ? services_.speechModel->activity() : SpeechModelActivity{};
    const std::optional<MeetingNotice> notice = meetingNotice(record, model);
    if (notice) notice_->setNotice(*notice);
    notice_->setVisible(notice.has_value());
}

void MeetingDetailView::refreshElapsed() {
    elapsedText_->setText(formatElapsed(services_.durationMonitor->seconds()));
}

void MeetingDetailView::rebuildMetaRow() {
    // Deleting a widget also takes it out of its layout, so the loop below is left with the
    // trailing stretch. Without that loop each rebuild would add one more stretch.
    for (QWidget* item : metaItems_) delete item;
    metaItems_.clear();
    while (QLayoutItem* item = metaRow_->takeAt(0)) delete item;

    QWidget* owner = titleText_->parentWidget();
    auto add = [&](QWidget* widget) {
        metaRow_->addWidget(widget);
        metaItems_.append(widget);
    };
    // Called just before each optional entry. As the date is always there, a dot always stands
    // between two entries and the row neither starts nor ends with one: a meeting of 0.4 s without
    // attendees or tags shows the date alone.
    auto separator = [&] {
        add(new DesignText(QStringLiteral("\u00b7"), DesignFonts::system(12), Palette::textTertiary(), owner));
    };
    add(metaLabel("calendar", meeting_fields::mediumDateTime(meeting_.date), owner));
    if (meeting_.durationSeconds >= 1) {
        separator();
        add(metaLabel("clock", meeting_.formattedDuration(), owner));
    }
    if (!meeting_.attendees.isEmpty()) {
        separator();
        add(metaLabel("person.2", meeting_fields::joinList(meeting_.attendees), owner, true));
    }
    if (!meeting_.tags.isEmpty()) {
        separator();
        // All tags share one container, so they count as a single entry in metaItems_ and are
        // deleted together with it.
        auto* tags = new QWidget(owner);
        auto* row = new QHBoxLayout(tags);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (const QString& tag : meeting_.tags) row->addWidget(new TQTag(tag, tags));
        add(tags);
    }
    metaRow_->addStretch(1);
}

QStringList MeetingDetailView::metaRowTexts() const {
    QStringList texts;
    for (QWidget* item : metaItems_) {
        // The three kinds of entry are told apart by structure: a separator is itself a
        // DesignText, a label contains one named "metaText", and what remains is the tag
        // container, whose tags are joined with spaces.
        if (auto* text = qobject_cast<DesignText*>(item)) {
            texts.append(text->text());
        } else if (auto* words = item->findChild<DesignText*>(QStringLiteral("metaText"))) {
            texts.append(words->text());
        } else {
            QStringList tags;
            for (TQTag* tag : item->findChildren<TQTag*>()) tags.append(tag->text());
            texts.append(tags.join(QLatin1Char(' ')));
        }
    }
    return texts;
}

void MeetingDetailView::refreshTabBar() {
    for (qsizetype i = 0; i < tabButtons_.size(); ++i) {
        const DetailTab tab = kTabBarTabs[static_cast<std::size_t>(i)];
        const bool active = tab == activeTab_;
        const ButtonLook look = tabLook(tab, active);
        // The cast holds because the constructor fills tabButtons_ with painted buttons only.
        auto* button = static_cast<PaintedButton*>(tabButtons_[i]);
        button->setLook(look);
        if (active) {
            // The look is captured by value because the painter runs long after this loop step. It
            // draws the normal look first and then a strip 2 high along the bottom edge, from 38
            // to 40 in a button 40 high.
            button->setPainter([look](QPainter& painter, const QRectF& bounds, const QWidget* w) {
                look.paint(painter, bounds, w);
                painter.fillRect(QRectF(bounds.left(), bounds.bottom() - 2, bounds.width(), 2),
                                 Palette::accent().resolve(w));
            });
        }
        button->update();
    }
}

void MeetingDetailView::buildTabContent() {
    // Deleting the old tab also ends its signal connections. The pointer is cleared at once so
    // that the tab getters cannot cast a deleted object while the next tab is being built.
    delete tabContent_;
    tabContent_ = nullptr;
    MeetingLibrary* library = services_.library;
    RecordingControls* recorder = services_.recorder;
    RecordingMeetingSource recording;
    if (recorder) {
        // The tab keeps this function and may call it after the recorder has gone, hence the
        // guarded pointer. An idle recorder yields no meeting, whatever its currentMeeting()
        // returns.
        QPointer<RecordingControls> guarded(recorder);
        recording = [guarded]() -> std::optional<Meeting> {
            if (!guarded || guarded->state() == RecordingState::idle) return std::nullopt;
            return guarded->currentMeeting();
        };
    }
    switch (activeTab_) {
        case DetailTab::recording:
            // Takes the bundle completed in the constructor, which already holds the recorder, so
            // nothing is connected here.
            tabContent_ = new RecordingTabView(meeting_, services_.recordingTab, this);
            break;
        case DetailTab::transcript: {
            auto* tab = new TranscriptTabView(meeting_, library, services_.tickers, this);
            if (recorder) {
                tab->setRecordingMeetingSource(recording);
                // The tab is the receiver, so this connection ends when the tab is deleted on the
                // next switch.
                connect(recorder, &RecordingControls::currentMeetingChanged, tab, &TranscriptTabView::refreshLiveMeeting);
            }
            tabContent_ = tab;
            break;
        }
        case DetailTab::summary: {
            auto* tab = new SummaryTabView(meeting_, library, services_.tickers, this);
            if (recorder) {
                tab->setRecordingMeetingSource(recording);
                connect(recorder, &RecordingControls::currentMeetingChanged, tab, &SummaryTabView::refreshLiveMeeting);
            }
            tabContent_ = tab;
            break;
        }
        case DetailTab::metadata: {
            MetadataTabView::Services tabServices;
            tabServices.library = library;
            tabServices.recorder = recorder;
            tabServices.scheduler = services_.scheduler;
            tabServices.writeCheck = services_.writeCheck;
            tabServices.reveal = services_.reveal;
            tabContent_ = new MetadataTabView(meeting_, std::move(tabServices), this);
            break;
        }
    }
    // Relies on a case above having set tabContent_. A new DetailTab value needs its own case, or
    // this line would dereference null.
    tabContent_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contentLayout_->addWidget(tabContent_);
}

// Like the three getters below, returns null unless its tab is on show. The pointer is good only
// until the next tab switch, which deletes the widget.
RecordingTabView* MeetingDetailView::recordingTab() const {
    return qobject_cast<RecordingTabView*>(tabContent_);
}

TranscriptTabView* MeetingDetailView::transcriptTab() const {
    return qobject_cast<TranscriptTabView*>(tabContent_);
}

SummaryTabView* MeetingDetailView::summaryTab() const {
    return qobject_cast<SummaryTabView*>(tabContent_);
}

MetadataTabView* MeetingDetailView::metadataTab() const {
    return qobject_cast<MetadataTabView*>(tabContent_);
}

}  // namespace tandro

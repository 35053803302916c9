/*
 * Edits a meeting's title, attendees and tags as plain text and shows its recording details and
 * files below. Typing goes through the setEdited methods into the edited strings; saveChanges()
 * hands these to meeting_edits, and the outcome ends in confirmSaved() or reportFailedSave(). Four
 * flags (changed, saving, saved, failed) decide what refreshSaveBar() shows, so code that changes
 * one must call it afterwards. The details and files are refreshed separately by rebuildContent(),
 * which leaves the typed text alone.
 */
#include "views/metadata_tab_view.h"

#include "core/design/button_style.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/meeting_library.h"
#include "views/meeting_fields.h"
#include "views/recording_controls.h"
#include "views/save_button_look.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>

namespace tandro {

namespace {

// A labelled block of the tab: the label upper-cased in small bold letters above its content.
QVBoxLayout* addSection(const QString& label, QWidget* parent, QVBoxLayout* column) {
    // The layout only arranges the widgets; they are children of the given parent, while the
    // column takes over the section layout.
    auto* section = new QVBoxLayout;
    section->setSpacing(8);
    auto* header = new DesignText(label.toUpper(), DesignFonts::system(11, QFont::Bold), Palette::textSecondary(),
                                  parent);
    header->setTracking(0.5);
    section->addWidget(header, 0, Qt::AlignLeft);
    column->addLayout(section);
    return section;
}

QLineEdit* addField(const QString& placeholder, QWidget* parent, QVBoxLayout* section) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(DesignFonts::system(14));
    section->addWidget(field);
    return field;
}

void addCaption(const QString& text, QWidget* parent, QVBoxLayout* section) {
    section->addWidget(new DesignText(text, DesignFonts::system(11), Palette::textTertiary(), parent), 0,
                       Qt::AlignLeft);
}

}  // namespace

MetadataTabView::MetadataTabView(Meeting meeting, Services services, QWidget* parent)
    : QScrollArea(parent), meeting_(std::move(meeting)), services_(std::move(services)) {
    // Services left empty get their defaults here, before anything below can call them, so later
    // code uses them without a check.
    if (!services_.scheduler) {
        services_.scheduler = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
            // With the context object given, Qt drops the task if that object is destroyed before
            // the delay ends, so a task that captured it does not run on a dead view.
            QTimer::singleShot(delay, context, std::move(task));
        };
    }
    if (!services_.writeCheck) services_.writeCheck = meeting_edits::libraryWriteCheck(services_.library);
    if (!services_.reveal) services_.reveal = &FileRow::revealInFileManager;

    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new RoundedPanel(Palette::surface());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);

    QVBoxLayout* title = addSection(QStringLiteral("Title"), content, column);
    titleField_ = addField(QStringLiteral("Meeting title"), content, title);

    QVBoxLayout* attendees = addSection(QStringLiteral("Attendees"), content, column);
    attendeesField_ = addField(QStringLiteral("Dana Pell, Ivo K., \u2026"), content, attendees);
    addCaption(QStringLiteral("Separate names with commas"), content, attendees);

    QVBoxLayout* tags = addSection(QStringLiteral("Tags"), content, column);
    tagsField_ = addField(QStringLiteral("Finance, Internal, Q1, \u2026"), content, tags);
    addCaption(QStringLiteral("Separate tags with commas"), content, tags);

    QVBoxLayout* details = addSection(QStringLiteral("Recording Details"), content, column);
    auto* card = new RoundedPanel(Palette::fill(), 8, content);
    detailsLayout_ = new QVBoxLayout(card);
    detailsLayout_->setContentsMargins(14, 14, 14, 14);
    detailsLayout_->setSpacing(8);
    // The rows are made once, with empty texts, and rebuildContent() only refills them. The fixed
    // label width lines the values up in one column.
    for (int i = 0; i < 6; ++i) {
        auto* row = new QHBoxLayout;
        auto* label = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary(), card);
        label->setFixedWidth(150);
        auto* value = new DesignText(QString(), DesignFonts::system(12), Palette::textPrimary(), card);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addWidget(value, 1, Qt::AlignVCenter);
        detailsLayout_->addLayout(row);
        detailRows_.append(qMakePair(label, value));
    }
    details->addWidget(card);

    QVBoxLayout* files = addSection(QStringLiteral("Files"), content, column);
    filesLayout_ = new QVBoxLayout;
    filesLayout_->setSpacing(6);
    files->addLayout(filesLayout_);

    saveBar_ = new QWidget(content);
    auto* bar = new QHBoxLayout(saveBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(8);
    bar->addStretch(1);
    failureText_ = new DesignText(QStringLiteral("Could not save the changes"), DesignFonts::system(12),
                                  Palette::red(), saveBar_);
    bar->addWidget(failureText_);
    auto* revert = new QPushButton(QStringLiteral("Revert"), saveBar_);
    ButtonStyle::apply(revert, ButtonStyle::Variant::secondary);
    revertButton_ = revert;
    bar->addWidget(revert);
    saveButton_ = PaintedButton::labelled(saveButtonLook(QStringLiteral("Save changes"), false, true), saveBar_);
    bar->addWidget(saveButton_);
    column->addWidget(saveBar_);
    column->addStretch(1);
    setWidget(content);

    // textEdited fires for the user's typing but not for setText(), so refreshFields() can fill
    // the fields without marking the meeting as changed.
    connect(titleField_, &QLineEdit::textEdited, this, &MetadataTabView::setEditedTitle);
    connect(attendeesField_, &QLineEdit::textEdited, this, &MetadataTabView::setEditedAttendees);
    connect(tagsField_, &QLineEdit::textEdited, this, &MetadataTabView::setEditedTags);
    for (QLineEdit* field : {titleField_, attendeesField_, tagsField_}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (hasChanges_) saveAndConfirm();
        });
    }
    // Reverting is the same as loading: the typed text is replaced by the values in meeting_.
    connect(revert, &QPushButton::clicked, this, &MetadataTabView::loadFromMeeting);
    connect(saveButton_, &QAbstractButton::clicked, this, &MetadataTabView::saveAndConfirm);

    if (services_.library) {
        // Library and recorder signals refresh only the details and files, so a change elsewhere
        // does not wipe out text being typed.
        connect(services_.library, &MeetingLibrary::meetingsChanged, this, &MetadataTabView::rebuildContent);
    }
    if (services_.recorder) {
        connect(services_.recorder, &RecordingControls::stateChanged, this, &MetadataTabView::rebuildContent);
        connect(services_.recorder, &RecordingControls::currentMeetingChanged, this, &MetadataTabView::rebuildContent);
    }

    // Both calls need the finished widgets: the first fills the fields and the save bar, the
    // second parents file rows to the content set above.
    loadFromMeeting();
    rebuildContent();
}

void MetadataTabView::setMeeting(const Meeting& meeting) {
    // The ids must be compared before meeting_ is overwritten. A new value of the same meeting
    // keeps the unsaved edits, while another meeting replaces them.
    const bool another = meeting.id != meeting_.id;
    meeting_ = meeting;
    if (another) loadFromMeeting();
    rebuildContent();
}

void MetadataTabView::loadFromMeeting() {
    editedTitle_ = meeting_.title;
    editedAttendees_ = meeting_fields::joinList(meeting_.attendees);
    editedTags_ = meeting_fields::joinList(meeting_.tags);
    hasChanges_ = false;
    saveFailed_ = false;
    refreshFields();
    refreshSaveBar();
}

void MetadataTabView::setEditedTitle(const QString& text) {
    editedTitle_ = text;
    // The flag is not a comparison: typing a letter and deleting it again still counts as a change
    // until a save or a reload.
    hasChanges_ = true;
    refreshSaveBar();
}

void MetadataTabView::setEditedAttendees(const QString& text) {
    editedAttendees_ = text;
    hasChanges_ = true;
    refreshSaveBar();
}

void MetadataTabView::setEditedTags(const QString& text) {
    editedTags_ = text;
    hasChanges_ = true;
    refreshSaveBar();
}

void MetadataTabView::saveChanges() {
    const meeting_edits::DetailsSave result = meeting_edits::saveDetails(
        meeting_, editedTitle_, editedAttendees_, editedTags_, services_.recorder, services_.library);
    // Cleared before the outcome is known, because reportFailedSave() raises both flags again.
    // Clearing them after the branches below would hide a failure reported at once.
    hasChanges_ = false;
    saveFailed_ = false;
    // Numbers this save so that late answers can be told apart. If save 1 still waits when a
    // direct saveChanges() call starts save 2, the answer to save 1 finds 1 != 2 and is ignored.
    const int generation = ++saveGeneration_;
    if (result.target == meeting_edits::Target::library) {
        // Set before the check starts, since a check that answers at once clears it inside the
        // callback.
        saving_ = true;
        services_.writeCheck(result.saved, this, [this, generation](bool written) {
            if (generation != saveGeneration_) return;  // a later save answers for itself
            saving_ = false;
            // Text typed while the write was pending has raised hasChanges_ again, and success
            // leaves that flag alone, so the newer edits still count as unsaved.
            if (written) {
                confirmSaved();
            } else {
                reportFailedSave();
            }
        });
    } else if (result.target == meeting_edits::Target::recording) {
        // An edit taken by the running recording has no file check to wait for and is confirmed at
        // once.
        confirmSaved();
    } else {
        reportFailedSave();
    }
    // The library branch needs this to show the disabled button while it waits.
    refreshSaveBar();
}

void MetadataTabView::saveAndConfirm() {
    // Return in a field and the button both end here; a second press while a save is pending or
    // "Saved" is showing does nothing.
    if (!hasChanges_ || showSaved_ || saving_) return;
    saveChanges();
}

void MetadataTabView::confirmSaved() {
    showSaved_ = true;
    // The timer of an earlier save must not cut short a later "Saved". If one save is confirmed at
    // 0 ms and the next at 1000 ms, the first timer fires at 1500 ms and does nothing, and the
    // second clears the label at 2500 ms.
    const int generation = saveGeneration_;
    services_.scheduler(kSavedDuration, this, [this, generation] {
        if (generation != saveGeneration_) return;
        showSaved_ = false;
        refreshSaveBar();
    });
    refreshSaveBar();
}

void MetadataTabView::reportFailedSave() {
    // Nothing reached the disk: the edits count as unsaved again.
    saveFailed_ = true;
    // The edited strings were never cleared, so raising the flag is enough for the next attempt to
    // send them again.
    hasChanges_ = true;
    refreshSaveBar();
}

void MetadataTabView::rebuildContent() {
    const QList<meeting_fields::DetailValue> details = meeting_fields::recordingDetails(meeting_);
    // Stops at the shorter of the two lists, so a different number of details cannot run past the
    // rows.
    for (qsizetype i = 0; i < detailRows_.size() && i < details.size(); ++i) {
        detailRows_[i].first->setText(details[i].label);
        detailRows_[i].second->setText(details[i].value);
        // The font is set in both cases because the rows are reused and may still carry the other
        // font from an earlier value.
        detailRows_[i].second->setTextFont(meeting_fields::usesMonospacedValue(details[i].value)
                                               ? DesignFonts::monospaced(12)
                                               : DesignFonts::system(12));
    }

    // Deleting a widget also takes it out of its layout, so filesLayout_ is empty again before the
    // new rows go in.
    for (FileRow* row : fileRows_) delete row;
    fileRows_.clear();
    for (const char* name : kFileNames) {
        const std::filesystem::path url = meeting_.folderURL / name;
        bool exists = true;  // "metadata.json" is listed as present without a look
        if (std::string_view(name) != "metadata.json") {
            // With an error code, exists() reports trouble such as a denied folder without
            // throwing, and the file is then listed as missing.
            std::error_code error;
            exists = std::filesystem::exists(url, error) && !error;
        }
        auto* row = new FileRow(QString::fromLatin1(name), exists, url, widget(), services_.reveal);
        filesLayout_->addWidget(row);
        fileRows_.append(row);
    }
}

QList<QPair<QString, QString>> MetadataTabView::shownDetails() const {
    QList<QPair<QString, QString>> shown;
    for (const auto& row : detailRows_) shown.append(qMakePair(row.first->text(), row.second->text()));
    return shown;
}

void MetadataTabView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimized window
    // returns, and keeps the edits. Being shown by the program itself reloads the fields and drops
    // unsaved text.
    if (!event->spontaneous()) loadFromMeeting();
}

void MetadataTabView::refreshFields() {
    // setText() moves the cursor to the end and clears the undo history, so a field that already
    // holds the text is left alone.
    if (titleField_->text() != editedTitle_) titleField_->setText(editedTitle_);
    if (attendeesField_->text() != editedAttendees_) attendeesField_->setText(editedAttendees_);
    if (tagsField_->text() != editedTags_) tagsField_->setText(editedTags_);
}

void MetadataTabView::refreshSaveBar() {
    // While a library save waits, hasChanges_ is false but saving_ keeps the bar up with a
    // disabled button. Once confirmed, showSaved_ keeps it up and hides Revert and the failure
    // text.
    saveBar_->setVisible(hasChanges_ || showSaved_ || saving_);
    failureText_->setVisible(saveFailed_ && !showSaved_);
    revertButton_->setVisible(!showSaved_);
    const bool enabled = !showSaved_ && !saving_;
    auto* button = static_cast<PaintedButton*>(saveButton_);
    button->setLook(saveButtonLook(QStringLiteral("Save changes"), showSaved_, enabled));
    button->setEnabled(enabled);
}

}  // namespace tandro

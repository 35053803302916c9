/*
 * Builds the row of one speaker in one of two shapes chosen at construction: reading, or editing
 * the name. A row does not switch shape itself; its buttons call back into the owner, which has to
 * build a new row to show the other one. While editing, typed text goes straight into the owner's
 * string, so it survives when the row is rebuilt.
 */
#include "settings/voice_profile_row.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "settings/settings_controls.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

namespace {

// The round avatar: accent with white initials for the user's own voice, else
// the fill colour with an outline.
class Avatar : public QWidget {
public:
    // The fixed size keeps the layout from stretching the circle into an ellipse, as paintEvent()
    // fills the whole rectangle.
    Avatar(QString initials, bool isUser) : initials_(std::move(initials)), isUser_(isUser) {
        setFixedSize(28, 28);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush((isUser_ ? Palette::accent() : Palette::fill()).resolve(this));
        painter.drawEllipse(bounds);
        if (!isUser_) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Palette::border().resolve(this), 1));
            // A pen of width 1 is centred on its path: drawn from 0.5 to 27.5, its stroke spans 0
            // to 28 and is not cut at the widget's edge.
            painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.setFont(DesignFonts::system(11, QFont::DemiBold));
        painter.setPen(isUser_ ? QColor(Qt::white) : Palette::textPrimary().resolve(this));
        painter.drawText(bounds, Qt::AlignCenter, initials_);
    }

private:
    QString initials_;
    bool isUser_;
};

}  // namespace

QString VoiceProfileRow::detailsText(const VoiceProfile& profile) {
    // The singular is used for exactly 1, so 0 gives "0 meetings".
    return QString::number(profile.meetingCount) + QStringLiteral(" meeting") +
           (profile.meetingCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" \u00B7 trained on ") +
           profile.formattedTrainingTime();
}

VoiceProfileRow::VoiceProfileRow(const VoiceProfile& profile, bool isEditing, QString* editingName, Actions actions,
                                 QWidget* parent)
    : QWidget(parent) {
    // Widgets added to this layout become children of the row, which then owns and deletes them.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    const QString name = profile.displayName();
    row->addWidget(new Avatar(voiceProfileInitials(name), profile.isUser), 0, Qt::AlignVCenter);

    if (isEditing) {
        auto* edit = new QHBoxLayout;
        edit->setSpacing(8);
        // `editingName` is read here without a null test and written on each edit: while editing
        // it must point to a string that outlives the row. The text is set before the signal is
        // connected, so building the field writes nothing back.
        field_ = new QLineEdit(*editingName);
        field_->setObjectName(QStringLiteral("profile-name-field"));
        field_->setPlaceholderText(profile.systemLabel);
        field_->setFont(DesignFonts::system(12.5));
        field_->setMaximumWidth(160);
        connect(field_, &QLineEdit::textChanged, this, [editingName](const QString& text) { *editingName = text; });
        // The callback is copied into the lambda because `actions` ends with the constructor. An
        // empty std::function throws when called, so onSave and onCancel must be set for an
        // editing row.
        connect(field_, &QLineEdit::returnPressed, this, [save = actions.onSave] { save(); });
        edit->addWidget(field_);
        auto* saveButton = SettingsControls::primaryButton(QStringLiteral("Save"));
        connect(saveButton, &QPushButton::clicked, this, [save = actions.onSave] { save(); });
        edit->addWidget(saveButton);
        auto* cancel = SettingsControls::ghostButton(QStringLiteral("Cancel"));
        connect(cancel, &QPushButton::clicked, this, [cancelAction = actions.onCancel] { cancelAction(); });
        edit->addWidget(cancel);
        row->addLayout(edit);
        row->addStretch(1);
        // An editing row ends here, without "Rename" and "Delete"; in a reading row field_ stays
        // null and nameField() returns null.
        return;
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    nameLine->addWidget(new DesignText(name, DesignFonts::system(12.5, QFont::Medium), Palette::textPrimary()));
    if (profile.isUser) {
        auto* you = new DesignText(QStringLiteral("YOU"), DesignFonts::system(9.5, QFont::DemiBold), Palette::accent());
        you->setTracking(0.5);
        nameLine->addWidget(you);
    }
    // Without a user name the line already shows the system label, so the label is added just
    // beside a chosen name.
    if (profile.userName)
        nameLine->addWidget(new DesignText(QStringLiteral("\u00B7  ") + profile.systemLabel, DesignFonts::system(11),
                                           Palette::textTertiary()));
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    texts->addWidget(new DesignText(detailsText(profile), DesignFonts::system(11), Palette::textSecondary()));
    row->addLayout(texts);
    row->addStretch(1);
    auto* rename = SettingsControls::ghostButton(QStringLiteral("Rename"));
    connect(rename, &QPushButton::clicked, this, [renameAction = actions.onRename] { renameAction(); });
    row->addWidget(rename);
    auto* remove = SettingsControls::ghostButton(QStringLiteral("Delete"), true);
    connect(remove, &QPushButton::clicked, this, [deleteAction = actions.onDelete] { deleteAction(); });
    row->addWidget(remove);
}

}  // namespace tandro

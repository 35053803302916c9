/*
 * Lets the user choose the speech model and reports its download. The pane keeps no model state: a
 * choice goes to the download model's select, and refresh then redraws the picker, the progress
 * row, the error and the "in use" sentence from what the download model says. The same refresh
 * runs on each changed signal. Without a download model the picker is disabled and shows Small.
 * The static functions only make texts, and the shown... functions report what is currently
 * displayed.
 */
#include "settings/transcription_settings.h"

#include "core/byte_size_text.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "settings/eliding_combo_box.h"
#include "settings/model_download_model.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tandro {

// The switch has no default, so a compiler can warn when a model is added without a name. A value
// outside the enum gives an empty text.
QString TranscriptionSettings::modelName(WhisperModelType model) {
    switch (model) {
    case WhisperModelType::tiny: return QStringLiteral("Whisper Tiny \u2014 fastest");
    case WhisperModelType::small: return QStringLiteral("Whisper Small \u2014 recommended");
    case WhisperModelType::medium: return QStringLiteral("Whisper Medium \u2014 most accurate");
    case WhisperModelType::distilLarge: return QStringLiteral("Distil-Whisper Large \u2014 4\u00D7 faster than Small");
    }
    return {};
}

QString TranscriptionSettings::downloadSizeText(WhisperModelType model) {
    return byteSizeText(modelBytes(model).download);
}

QString TranscriptionSettings::diskSizeText(WhisperModelType model) { return byteSizeText(modelBytes(model).onDisk); }

QString TranscriptionSettings::rowText(WhisperModelType model) {
    return modelName(model) + QStringLiteral(" (") + downloadSizeText(model) + QStringLiteral(" download)");
}

// A model on disk shows the space it takes there; one not yet fetched shows its download size,
// which is a separate figure.
QString TranscriptionSettings::rowText(WhisperModelType model, bool onDisk) {
    if (!onDisk) return rowText(model);
    return modelName(model) + QStringLiteral(" (") + diskSizeText(model) + QStringLiteral(", downloaded)");
}

QString TranscriptionSettings::shortName(WhisperModelType model) {
    switch (model) {
    case WhisperModelType::tiny: return QStringLiteral("Whisper Tiny");
    case WhisperModelType::small: return QStringLiteral("Whisper Small");
    case WhisperModelType::medium: return QStringLiteral("Whisper Medium");
    case WhisperModelType::distilLarge: return QStringLiteral("Distil-Whisper Large");
    }
    return {};
}

// Small with Presence::missing gives "Transcription uses Whisper Small, not downloaded yet. It
// downloads when first needed."
QString TranscriptionSettings::inUseText(WhisperModelType model, Presence presence) {
    const QString uses = QStringLiteral("Transcription uses ") + shortName(model);
    switch (presence) {
    case Presence::onDisk: return uses + QStringLiteral(", downloaded.");
    case Presence::downloading: return uses + QStringLiteral(", downloading now.");
    case Presence::missing: return uses + QStringLiteral(", not downloaded yet. It downloads when first needed.");
    }
    return {};
}

QString TranscriptionSettings::progressText(WhisperModelType model, double progress) {
    // The finite test comes first because clamp lets NaN through, and casting NaN to int is
    // undefined. NaN and infinity give 0%, 1.7 gives 100%.
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QStringLiteral("Downloading ") + downloadSizeText(model) + QStringLiteral("\u2026 ") +
           QString::number(static_cast<int>(percent)) + QLatin1Char('%');
}

TranscriptionSettings::TranscriptionSettings(const SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent), env_(env) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* engine = new QWidget;
    auto* engineStack = new QVBoxLayout(engine);
    engineStack->setContentsMargins(0, 0, 0, 0);
    engineStack->setSpacing(6);
    picker_ = new ElidingComboBox;
    picker_->setObjectName(QStringLiteral("picker-speech-model"));
    picker_->setFixedWidth(280);
    // Rows are added in the order of kAllWhisperModelTypes, but refresh addresses them by enum
    // value. The two orders must agree, or texts and selection land on the wrong row.
    for (WhisperModelType model : kAllWhisperModelTypes) {
        picker_->addItem(rowText(model), rawValue(model));
        // The closed field names the model whole, without its size where the row does not fit.
        picker_->setItemData(picker_->count() - 1, QStringList{modelName(model), shortName(model)},
                             ElidingComboBox::kFieldTextsRole);
    }
    engineStack->addWidget(picker_, 0, Qt::AlignRight);

    progressRow_ = new QWidget;
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    progressLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    progressText_ = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary());
    progressLayout->addWidget(progressText_);
    engineStack->addWidget(progressRow_, 0, Qt::AlignRight);

    errorText_ = new DesignText(QString(), DesignFonts::system(12), Palette::red());
    engineStack->addWidget(errorText_, 0, Qt::AlignRight);

    inUseText_ = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary());
    inUseText_->setObjectName(QStringLiteral("model-in-use"));
    inUseText_->setWordWrap(true);
    inUseText_->setFixedWidth(260);  // within the picker's column even where the pane is narrow
    engineStack->addWidget(inUseText_, 0, Qt::AlignRight);

    stack->addWidget(new SettingsRow(QStringLiteral("Transcription engine"),
                                     QStringLiteral("Runs entirely on this computer. No audio leaves the device."), engine));
    stack->addWidget(new SettingsRow(
        QStringLiteral("Auto-transcribe new recordings"), std::nullopt,
        new SettingsToggle(*env_.defaults, "autoTranscribe", true, QStringLiteral("toggle-auto-transcribe"))));

    if (env_.downloads) {
        connect(env_.downloads, &ModelDownloadModel::changed, this, &TranscriptionSettings::refresh);
        // activated is sent for a user's choice only, even of the row already selected, and not
        // for setCurrentIndex, so refresh cannot start a download by moving the selection.
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < int(kAllWhisperModelTypes.size()))
                env_.downloads->select(kAllWhisperModelTypes[std::size_t(index)]);
            // The selection shown follows the download state, not the click.
            refresh();
        });
    }
    // Fills the texts left empty above and hides the rows that do not apply; it needs all the
    // widgets to exist.
    refresh();
}

// Safe to repeat, as each call sets every widget anew from the current state. A choice may run it
// twice, once by the changed signal and once directly.
void TranscriptionSettings::refresh() {
    if (!env_.downloads) {
        picker_->setCurrentIndex(int(WhisperModelType::small));
        picker_->setEnabled(false);
        progressRow_->hide();
        errorText_->hide();
        inUseText_->hide();
        return;
    }
    const auto pending = env_.downloads->pendingModel();
    for (WhisperModelType model : kAllWhisperModelTypes) {
        picker_->setItemText(static_cast<int>(model), rowText(model, env_.downloads->isModelOnDisk(model)));
    }
    const WhisperModelType inUse = env_.downloads->modelInUse();
    // An empty `pending` equals no model. Take Medium on its way while Small is in use and on
    // disk: the sentence says Small is downloaded, while the picker shows Medium.
    const Presence presence = pending == inUse                          ? Presence::downloading
                              : env_.downloads->isModelOnDisk(inUse) ? Presence::onDisk
                                                                     : Presence::missing;
    inUseText_->setText(inUseText(inUse, presence));
    // Wrapped lines: the row's layout does not pass the width down, so the height is set here.
    inUseText_->setFixedHeight(inUseText_->heightForWidth(inUseText_->width()));
    inUseText_->show();
    // The model transcription uses (or the one on its way), never a default it does not use.
    const WhisperModelType shown = pending.value_or(inUse);
    {
        // Keeps the picker's signals quiet while the selection is set by code rather than by the
        // user.
        const QSignalBlocker block(picker_);
        picker_->setCurrentIndex(static_cast<int>(shown));
    }
    // Locked while a model is pending, so no other can be chosen from here until that download
    // ends.
    picker_->setEnabled(!pending);
    progressRow_->setVisible(pending.has_value());
    // Without a pending model the old text stays in the label; shownProgress returns an empty
    // string then, because it checks the row's visibility first.
    if (pending) progressText_->setText(progressText(*pending, env_.downloads->downloadProgress()));
    const auto error = env_.downloads->downloadError();
    errorText_->setVisible(error.has_value());
    errorText_->setText(error.value_or(QString()));
}

QString TranscriptionSettings::shownProgress() const {
    // isVisibleTo asks whether the row would show if the pane did, so the answer is right even
    // before the pane is on screen. The two functions below rely on the same test.
    return progressRow_->isVisibleTo(this) ? progressText_->text() : QString();
}

QString TranscriptionSettings::shownInUse() const {
    return inUseText_->isVisibleTo(this) ? inUseText_->text() : QString();
}

QString TranscriptionSettings::shownError() const {
    return errorText_->isVisibleTo(this) ? errorText_->text() : QString();
}

}  // namespace tandro

/*
 * Builds the pane that shows where recordings are kept and passes its two folder actions on to the
 * environment. The constructor reads the storage root once for the label; the button handlers use
 * the pane's own copy of the environment later, on each click. The folder chooser and the URL
 * opener are optional, and without them the buttons do nothing, but the storage service must be
 * set.
 */
#include "settings/storage_settings.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/file_storage_service.h"
#include "settings/settings_controls.h"
#include "settings/settings_row.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

StorageSettings::StorageSettings(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* folder = new QWidget;
    auto* folderRow = new QHBoxLayout(folder);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(8);
    const QString root = QString::fromStdString(env_.storage->rootURL().string());
    auto* path = new DesignText(abbreviatedPath(root, QDir::homePath()), DesignFonts::monospaced(12),
                                Palette::textSecondary());
    path->setObjectName(QStringLiteral("storage-root-path"));
    path->setElided(true);  // a deep folder ends in "…"; its whole path is the tooltip
    path->setToolTip(root);
    folderRow->addWidget(path);
    auto* change = SettingsControls::secondaryButton(QStringLiteral("Change\u2026"));
    connect(change, &QPushButton::clicked, this, &StorageSettings::changeFolder);
    folderRow->addWidget(change);
    stack->addWidget(new SettingsRow(
        QStringLiteral("Master folder location"),
        QStringLiteral("Each meeting is its own sub-folder with audio.m4a, transcript.md, summary.md, metadata.json."),
        folder));

    auto* reveal = SettingsControls::secondaryButton(QStringLiteral("Show in Files"));
    connect(reveal, &QPushButton::clicked, this, &StorageSettings::showInFiles);
    stack->addWidget(new SettingsRow(QStringLiteral("Storage used"), std::nullopt, reveal));

    // The threshold is shown but not kept: every choice falls back to "1 GB".
    auto* warning = new QComboBox;
    warning->addItems({QStringLiteral("500 MB"), QStringLiteral("1 GB"), QStringLiteral("5 GB")});
    warning->setCurrentIndex(1);
    warning->setFixedWidth(120);
    warning->setObjectName(QStringLiteral("picker-storage-warning"));
    // Picking "5 GB" sends index 2, which sets index 1 again; that sends a second signal with 1,
    // where the test stops the recursion.
    connect(warning, &QComboBox::currentIndexChanged, warning, [warning](int index) {
        if (index != 1) warning->setCurrentIndex(1);
    });
    stack->addWidget(new SettingsRow(QStringLiteral("Warn me when storage is below"), std::nullopt, warning));

    stack->addWidget(SettingsControls::note(
        QStringLiteral("Tandro never uploads your recordings. Google Drive, Dropbox, and other cloud storage are not involved. If "
                       "you want to back up this folder, do it manually like any other folder."),
        11));
}

// Works on text alone and does not touch the disk. With home "/home/u", the path "/home/u/Tandro"
// becomes "~/Tandro", while "/home/u2/Tandro" stays whole because the prefix tested ends in a
// slash. An empty home is turned away first, as its prefix would be just "/" and match every
// absolute path.
QString StorageSettings::abbreviatedPath(const QString& path, const QString& home) {
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void StorageSettings::changeFolder() {
    if (!env_.chooseFolder) return;
    // An empty result from the chooser leaves the master folder as it is.
    if (auto folder = env_.chooseFolder(this)) env_.storage->setMasterFolder(*folder);
}

void StorageSettings::showInFiles() {
    // Asks for the root on each click instead of reusing the label, whose text may be shortened
    // with "~". fromLocalFile adds the file scheme and keeps characters such as "#" part of the
    // path.
    if (env_.openUrl) env_.openUrl(QUrl::fromLocalFile(QString::fromStdString(env_.storage->rootURL().string())));
}

}  // namespace tandro

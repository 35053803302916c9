/*
 * Builds a one-line file card whose symbol, colours and right-hand side are settled in the
 * constructor by the exists flag. A click on the button runs showInFiles, which hands the stored
 * path to the revealer. The default revealer sends an asynchronous D-Bus request and falls back to
 * opening the parent folder. Its reply handler does not use the row, so the row may be destroyed
 * before the answer comes.
 */
#include "views/file_row.h"

#include "core/design/appearance_center.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/painted_button.h"
#include "core/design/symbol_view.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace tandro {

namespace {

// Opens the parent directory, not the file, which would otherwise start in its associated
// application.
void openFolder(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace

FileRow::FileRow(QString name, bool exists, std::filesystem::path url, QWidget* parent, Revealer revealer)
    : QWidget(parent), name_(std::move(name)), exists_(exists), url_(std::move(url)), revealer_(std::move(revealer)) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    symbol_ = new SymbolView(exists_ ? "doc.fill" : "doc", 13, exists_ ? Palette::accent() : Palette::textTertiary(),
                             this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    nameText_ = new DesignText(name_, DesignFonts::monospaced(12.5),
                               exists_ ? Palette::textPrimary() : Palette::textTertiary(), this);
    row->addWidget(nameText_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    if (exists_) {
        const QString label = QStringLiteral("Show in Files");
        const QFont font = DesignFonts::system(11);
        const QFontMetricsF metrics(font);
        // Text metrics are fractional; rounding up keeps the last pixels of the label inside the
        // button.
        const QSize size(static_cast<int>(std::ceil(metrics.horizontalAdvance(label))),
                         static_cast<int>(std::ceil(metrics.height())));
        auto* button = new PaintedButton(
            size,
            [label, font](QPainter& painter, const QRectF& bounds, const QWidget* widget) {
                painter.setFont(font);
                // Resolved on each paint, so the text takes the colour of the current appearance.
                painter.setPen(Palette::accent().resolve(widget));
                painter.drawText(bounds, Qt::AlignCenter, label);
            },
            this);
        // The lambda above draws its captured label; this sets the button's own text to match.
        button->setText(label);
        connect(button, &QAbstractButton::clicked, this, &FileRow::showInFiles);
        revealButton_ = button;
        row->addWidget(button, 0, Qt::AlignVCenter);
    } else {
        missingText_ = new DesignText(QStringLiteral("Not yet"), DesignFonts::system(11), Palette::textTertiary(), this);
        row->addWidget(missingText_, 0, Qt::AlignVCenter);
    }
}

void FileRow::showInFiles() {
    // With an empty revealer a click does nothing, since calling an empty std::function would
    // throw.
    if (revealer_) revealer_(url_);
}

void FileRow::revealInFileManager(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no file manager to ask, so the folder is opened directly.
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs followed by a startup id, hence the conversion from a path
    // and the order of the arguments.
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    call << QStringList{uri} << QString();
    // Asked without waiting: the UI stays responsive while the bus starts a file manager.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    // The watcher has no parent and must delete itself once the reply or an error arrives;
    // deleteLater is needed because this runs inside the watcher's own signal. The path is
    // captured by value, as the caller's reference may be gone by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, file] {
        if (watcher->isError()) openFolder(file);
        watcher->deleteLater();
    });
}

void FileRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    painter.fillPath(ContinuousShape::roundedRect(box, 6), Palette::surfaceRaised().resolve(this));
    // The 0.5 wide line is centred on its path, so the path moves in by 0.25 and the radius drops
    // from 6 to 5.75.
    painter.strokePath(ContinuousShape::roundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), 5.75),
                       QPen(Palette::border().resolve(this), 0.5));
}

}  // namespace tandro

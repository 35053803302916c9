/*
 * Lets the user edit a message and share a link, then shows a thank-you screen. The state is
 * message_, isSuccess_ and copiedLink_, and refresh() brings both screens in line with it. A tile
 * leads to performShare(), which copies the link or hands message and link to a desktop service,
 * and on success counts the share and switches screens. moreOptions() instead closes the popover
 * and offers a menu afterwards. Clipboard aside, the outside world is reached through the
 * Environment, whose parts a caller can replace.
 */
#include "account/share_popover_view.h"

#include "account/share_tile_button.h"
#include "core/design/button_style.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_view.h"
#include "core/grapheme_text.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tandro {

namespace {

constexpr int kWidth = 380;

DesignText* eyebrow(const QString& label) {
    auto* text = new DesignText(label, DesignFonts::system(10.5, QFont::Bold), Palette::textSecondary());
    text->setTracking(0.4);
    return text;
}

// The desktop's offer of every available service for a message and link,
// shown as a menu at the window's top-left corner.
void showServiceMenu(QWidget* window, const QString& message, const QUrl& link) {
    if (window == nullptr) return;
    auto* menu = new QMenu(window);
    // popup() below returns while the menu is still open, so the menu deletes itself on closing
    // instead of being owned by this function.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    SharingServices& sharing = DesktopSharingServices::shared();
    for (ShareTarget target : allShareTargets()) {
        const std::optional<QString> name = shareTargetServiceName(target);
        // A target without a service name has nothing to hand the message to and is left out, as
        // is a service that is not available now.
        if (!name || !sharing.isAvailable(*name)) continue;
        // The actions run after this function has returned, so they hold copies of the name,
        // message and link.
        menu->addAction(shareTargetTitle(target), [name = *name, message, link] {
            DesktopSharingServices::shared().perform(name, message, link);
        });
    }
    menu->addAction(QStringLiteral("Copy"), [message, link] {
        // Copies message and link together, unlike the copy tile in performShare(), which copies
        // the link alone. Full encoding leaves no blanks in the link, so it stays in one piece
        // when pasted.
        QApplication::clipboard()->setText(message + QLatin1Char(' ') + link.toString(QUrl::FullyEncoded));
    });
    menu->popup(window->mapToGlobal(QPoint(0, 0)));
}

}  // namespace

SharePopoverView::Environment SharePopoverView::Environment::standard() {
    Environment environment;
    environment.service = &ShareService::shared();
    environment.sharing = &DesktopSharingServices::shared();
    environment.defer = [](std::chrono::milliseconds delay, std::function<void()> task) {
        // The timer is tied to the application object, not to the popover, so the task still runs
        // after the popover has closed.
        QTimer::singleShot(delay, qApp, std::move(task));
    };
    environment.picker = showServiceMenu;
    return environment;
}

SharePopoverView::SharePopoverView(Environment environment, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), dismiss_(std::move(dismiss)),
      message_(ShareService::defaultShareMessage()) {
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 22, 22, 22);
    composer_ = buildComposer();
    success_ = buildSuccess();
    outer->addWidget(composer_);
    outer->addWidget(success_);
    // Has to follow both build methods: refresh() writes to the counter, the editor's panel, the
    // tiles and the success text.
    refresh();
}

QWidget* SharePopoverView::buildComposer() {
    auto* composer = new QWidget;
    auto* stack = new QVBoxLayout(composer);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(eyebrow(QStringLiteral("HELP A FRIEND RECORD PRIVATELY TOO")));
    header->addWidget(
        new DesignText(QStringLiteral("Share tandro"), DesignFonts::system(18, QFont::DemiBold), Palette::textPrimary()));
    stack->addLayout(header);

    auto* messageBlock = new QVBoxLayout;
    messageBlock->setSpacing(6);
    messageBlock->addWidget(eyebrow(QStringLiteral("YOUR MESSAGE")));
    editorPanel_ = new RoundedPanel(Palette::surfaceRaised(), 8);
    editorPanel_->setBorder(Palette::border(), 0.5, RoundedPanel::OutlineCorners::sameRadius);
    auto* panelLayout = new QVBoxLayout(editorPanel_);
    panelLayout->setContentsMargins(10, 10, 8, 6);
    panelLayout->setSpacing(0);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("share-message"));
    editor_->setFont(DesignFonts::system(13));
    editor_->setFrameShape(QFrame::NoFrame);
    // Style sheet and viewport are both kept from painting a background, so that the panel's fill
    // shows behind the text.
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->viewport()->setAutoFillBackground(false);
    editor_->document()->setDocumentMargin(0);
    // The 16 is the panel's upper and lower margin, 10 + 6. The editor itself is 56 to 84 high,
    // which with the margins makes 72 to 100; the counter's line comes on top of that.
    editor_->setMinimumHeight(72 - 16);
    editor_->setMaximumHeight(100 - 16);
    // Filled before the signal is connected: textChanged would otherwise lead through setMessage()
    // to refresh() while the counter does not exist yet.
    editor_->setPlainText(message_);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // applyingEdit_ is set while setMessage() itself writes to the editor; without this check
        // that write would call setMessage() again from within.
        if (!applyingEdit_) setMessage(editor_->toPlainText());
    });
    panelLayout->addWidget(editor_);
    counter_ = new DesignText(QString(), DesignFonts::monospaced(10), Palette::textTertiary());
    counter_->setObjectName(QStringLiteral("share-counter"));
    panelLayout->addWidget(counter_, 0, Qt::AlignRight);
    messageBlock->addWidget(editorPanel_);
    stack->addLayout(messageBlock);

    auto* destinations = new QVBoxLayout;
    destinations->setSpacing(8);
    destinations->addWidget(eyebrow(QStringLiteral("SHARE VIA")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (ShareTarget target : allShareTargets()) {
        // The tile is given a function instead of a fixed answer, so availability can be asked
        // again after the tile is built.
        auto* tile = new ShareTileButton(target, [this, target] { return isAvailable(target); });
        connect(tile, &QAbstractButton::clicked, this, [this, target] { performShare(target); });
        // Three tiles to a row, filled from the left: index 4 lands in row 1, column 1, counted
        // from zero.
        grid->addWidget(tile, index / 3, index % 3);
        // Kept so that refresh() can reach the tiles; the widget tree owns them.
        tiles_.push_back(tile);
        ++index;
    }
    // Equal stretch shares spare width evenly among the columns, also when the last row is not
    // full.
    for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 1);
    destinations->addLayout(grid);
    stack->addLayout(destinations);

    auto* privacy = new RoundedPanel(Palette::green().withOpacity(0.08), 8);
    privacy->setBorder(Palette::green().withOpacity(0.25), 0.5, RoundedPanel::OutlineCorners::sameRadius);
    auto* privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(12, 12, 12, 12);
    privacyRow->setSpacing(10);
    auto* lock = new SymbolView("lock.fill", 11, Palette::green());
    lock->setTopPadding(1);
    privacyRow->addWidget(lock, 0, Qt::AlignTop);
    auto* privacyText = new QVBoxLayout;
    privacyText->setSpacing(2);
    privacyText->addWidget(
        new DesignText(QStringLiteral("Your link is private."), DesignFonts::system(12, QFont::DemiBold), Palette::green()));
    privacyText->addWidget(makeDesignLabel(QStringLiteral("We don't track who installs — just a clean way to spread the word."),
                                           DesignFonts::system(11), Palette::textSecondary()));
    privacyRow->addLayout(privacyText, 1);
    stack->addWidget(privacy);

    auto* footer = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("share-cancel"));
    ButtonStyle::apply(cancel, ButtonStyle::Variant::secondary);
    connect(cancel, &QPushButton::clicked, this, &SharePopoverView::dismiss);
    footer->addWidget(cancel);
    footer->addStretch(1);
    auto* more = new QPushButton(QStringLiteral("More options…"));
    more->setObjectName(QStringLiteral("share-more"));
    ButtonStyle::apply(more, ButtonStyle::Variant::secondary);
    connect(more, &QPushButton::clicked, this, &SharePopoverView::moreOptions);
    footer->addWidget(more);
    stack->addLayout(footer);
    return composer;
}

QWidget* SharePopoverView::buildSuccess() {
    auto* success = new QWidget;
    auto* stack = new QVBoxLayout(success);
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(20);

    auto* top = new QVBoxLayout;
    top->setSpacing(10);
    top->addWidget(new SymbolView("checkmark.circle.fill", 32, Palette::green()), 0, Qt::AlignHCenter);
    top->addWidget(new DesignText(QStringLiteral("Link sent"), DesignFonts::system(18, QFont::DemiBold),
                                  Palette::textPrimary()),
                   0, Qt::AlignHCenter);
    // Left empty here: refresh() chooses the wording by whether the link was copied or sent.
    successText_ = makeDesignLabel(QString(), DesignFonts::system(13), Palette::textSecondary(), Qt::AlignHCenter);
    successText_->setObjectName(QStringLiteral("share-success-text"));
    top->addWidget(successText_);
    stack->addLayout(top);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto* again = new QPushButton(QStringLiteral("Share with another friend"));
    again->setObjectName(QStringLiteral("share-again"));
    ButtonStyle::apply(again, ButtonStyle::Variant::secondary);
    connect(again, &QPushButton::clicked, this, &SharePopoverView::shareAgain);
    row->addWidget(again);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("share-done"));
    ButtonStyle::apply(done, ButtonStyle::Variant::primary);
    connect(done, &QPushButton::clicked, this, &SharePopoverView::dismiss);
    row->addWidget(done);
    row->addStretch(1);
    stack->addLayout(row);
    stack->addStretch(1);
    return success;
}

QString SharePopoverView::counterText(int count) {
    return QString::number(count) + QLatin1Char('/') + QString::number(kMaxChars);
}

void SharePopoverView::setMessage(const QString& message) {
    // What exceeds the limit is cut from the end. The length comes from GraphemeText, as in
    // refresh(), and not from QString::size(), so the limit and the displayed count agree.
    message_ = GraphemeText::count(message) > kMaxChars ? GraphemeText::prefix(message, kMaxChars) : message;
    // While the user types within the limit the editor already holds message_ and is left alone,
    // which keeps the cursor in place. After a cut, or a call from code, the text is replaced;
    // that resets the cursor, so it is moved to the end.
    if (editor_->toPlainText() != message_) {
        applyingEdit_ = true;
        editor_->setPlainText(message_);
        editor_->moveCursor(QTextCursor::End);
        applyingEdit_ = false;
    }
    refresh();
}

bool SharePopoverView::isAvailable(ShareTarget target) const {
    const std::optional<QString> name = shareTargetServiceName(target);
    // A target without a service name needs no desktop service and counts as available. One with a
    // name is unavailable when the environment has no sharing object.
    return !name || (env_.sharing && env_.sharing->isAvailable(*name));
}

void SharePopoverView::performShare(ShareTarget target) {
    // The link is made for the chosen target, so it is fetched anew for each share.
    const QUrl link = ShareService::shareURL(target);
    if (target == ShareTarget::copyLink) {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(link.toString(QUrl::FullyEncoded));
        // Marks the copy tile and selects the clipboard wording on the success screen. It has to
        // be set before refresh(), which reads it.
        copiedLink_ = true;
        env_.service->recordShare();
        isSuccess_ = true;
        refresh();
        emit successChanged(true);
        return;
    }
    const std::optional<QString> name = shareTargetServiceName(target);
    // Asked again at the click, as availability may have changed since the tile was drawn.
    if (!name || !env_.sharing || !env_.sharing->isAvailable(*name)) return;
    // If the service reports failure, nothing is counted and the composer stays open with the
    // message intact.
    if (!env_.sharing->perform(*name, message_, link)) return;
    env_.service->recordShare();
    isSuccess_ = true;
    refresh();
    emit successChanged(true);
}

// The popover closes first, and the offer follows after kPickerDelay when the environment can
// defer. The menu therefore belongs to a window found at that later moment, not to the popover.
void SharePopoverView::moreOptions() {
    const QUrl link = ShareService::moreOptionsURL();
    const QString message = message_;
    ShareService* service = env_.service;
    Picker picker = env_.picker;
    dismiss();
    // The popover may be gone by now: the deferred offer holds only copies.
    auto offer = [service, picker, message, link] {
        QWidget* window = QApplication::activeWindow();
        if (window == nullptr) {
            // With no active window, the first visible top-level window serves as the menu's
            // parent.
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget* candidate : windows) {
                if (candidate->isVisible() && candidate->isWindow()) {
                    window = candidate;
                    break;
                }
            }
        }
        if (window != nullptr && picker) picker(window, message, link);
        // Counted when offered, whatever the user then picks.
        service->recordShare();
    };
    if (env_.defer) {
        env_.defer(kPickerDelay, std::move(offer));
    } else {
        offer();
    }
}

void SharePopoverView::shareAgain() {
    isSuccess_ = false;
    copiedLink_ = false;
    // Discards the user's edits in favour of the default text. The flags are reset first because
    // setMessage() ends in refresh(), which switches back to the composer and clears the copied
    // mark.
    setMessage(ShareService::defaultShareMessage());
    emit successChanged(false);
}

void SharePopoverView::dismiss() {
    // A popover created without a dismiss function simply stays open.
    if (dismiss_) dismiss_();
}

void SharePopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface().resolve(this));
}

void SharePopoverView::refresh() {
    const int count = GraphemeText::count(message_);
    counter_->setText(counterText(count));
    // The higher threshold is tested first; in the other order a full message would stop at amber.
    // Reaching the limit exactly already turns the counter red.
    counter_->setColor(count >= kMaxChars  ? Palette::red()
                       : count >= kWarnAt ? Palette::amber()
                                          : Palette::textTertiary());
    // Stricter than the counter: the border changes colour beyond the limit, not at it.
    editorPanel_->setBorder(count > kMaxChars ? Palette::red().withOpacity(0.5) : Palette::border(), 0.5,
                            RoundedPanel::OutlineCorners::sameRadius);
    for (ShareTileButton* tile : tiles_) {
        // The mark can appear on the copy tile alone; the other tiles are told false.
        tile->setCopied(tile->target() == ShareTarget::copyLink && copiedLink_);
        tile->refresh();
    }
    successText_->setText(
        copiedLink_ ? QStringLiteral("Copied to clipboard. Thanks for spreading the word — it helps a lot.")
                    : QStringLiteral("Your friend will get the link. Thanks for spreading the word — it helps a lot."));
    // One screen at a time; the hidden one takes no room, so the popover fits the shown one.
    composer_->setVisible(!isSuccess_);
    success_->setVisible(isSuccess_);
}

}  // namespace tandro

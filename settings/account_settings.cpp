/*
 * Builds the account pane from an injected set of services and keeps it in step with them. Signals
 * from the services and changes to the stored name or email all lead to one refresh, which
 * recomputes the card's texts, the visible button and the badge. Sign-in and sharing open as
 * window-modal dialogs through a common helper. The pointer to each dialog doubles as its open
 * flag, so it has to be cleared whenever that dialog closes.
 */
#include "settings/account_settings.h"

#include "account/login_view.h"
#include "account/share_popover_view.h"
#include "core/design/button_style.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_painter.h"
#include "core/design/tq_divider.h"
#include "core/design/user_initials_view.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace tandro {

namespace {

constexpr const char* kAutoUpdateKey = "autoUpdate";
constexpr const char* kOpenAtLoginKey = "openAtLogin";
constexpr const char* kUserNameKey = "analyticsUserName";
constexpr const char* kUserEmailKey = "analyticsUserEmail";

// The round badge with the user's initials (`UserInitialsView::initials`) in
// accent on the soft accent, or a person symbol while no name is stored.
class InitialsBadge : public QWidget {
public:
    // The defaults are kept by reference and must outlive the badge. Passing the badge as the
    // connection's context ends the subscription when the badge is destroyed.
    InitialsBadge(UserDefaults& defaults, int size, QWidget* parent = nullptr)
        : QWidget(parent), defaults_(defaults) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
        connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
            // The initials depend on the name alone, so changes to other keys cause no repaint.
            if (key == QLatin1String(kUserNameKey)) update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accentSoft().resolve(this));
        painter.drawEllipse(bounds);
        const QString letters =
            UserInitialsView::initials(QString::fromStdString(defaults_.stringValue(kUserNameKey).value_or("")));
        const QColor ink = Palette::accent().resolve(this);
        if (letters.isEmpty()) {
            // Symbol and letters scale with the badge: at the pane's size of 44 the symbol is
            // 18.48 and the font 15.84.
            SymbolPainter::paint(painter, bounds, "person.fill", bounds.height() * 0.42, ink);
            return;
        }
        painter.setFont(DesignFonts::system(bounds.height() * 0.36, QFont::DemiBold));
        painter.setPen(ink);
        painter.drawText(bounds, Qt::AlignCenter, letters);
    }

private:
    UserDefaults& defaults_;
};

// Returned without a parent; the caller must add it to a layout, which hands ownership to the
// widget that the layout serves.
DesignText* heading(const QString& text) {
    auto* label = new DesignText(text.toUpper(), DesignFonts::system(10.5, QFont::Bold), Palette::textSecondary());
    label->setTracking(0.4);
    return label;
}

}  // namespace

// The three service pointers refer to shared objects that the pane uses but does not own. The
// factories create a new view for each sheet, so no content is reused after its dialog has been
// deleted.
AccountSettings::Environment AccountSettings::Environment::standard() {
    Environment environment;
    environment.auth = &AuthService::shared();
    environment.share = &ShareService::shared();
    environment.defaults = &UserDefaults::standard();
    environment.makeLogin = [](std::function<void()> close) { return new LoginView(std::move(close)); };
    environment.makeSharePopover = [](std::function<void()> close) {
        return new SharePopoverView(SharePopoverView::Environment::standard(), std::move(close));
    };
    return environment;
}

// The constant contains a middle dot outside ASCII, hence the explicit UTF-8 conversion. It ends
// in a separator and a space, so the architecture can be appended directly, giving for example
// "Tandro 1.0.0 · build 1 · x86_64".
QString AccountSettings::versionText() {
    return QString::fromUtf8(kVersionText) + QSysInfo::currentCpuArchitecture();
}

AccountSettings::AccountSettings(Environment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    // The services in the environment must be non-null, since the constructor and the first
    // refresh use them unchecked. Widgets created below without a parent get one when their layout
    // is attached to this pane.
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(20);

    // The account card.
    auto* card = new RoundedPanel(Palette::fill(), 10);
    card->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 16, 16, 16);
    cardRow->setSpacing(14);
    auto* initials = new InitialsBadge(*env_.defaults, 44);
    initials->setObjectName(QStringLiteral("account-initials"));
    cardRow->addWidget(initials, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    firstLine_ = new DesignText(QString(), DesignFonts::system(14, QFont::DemiBold), Palette::textPrimary());
    firstLine_->setObjectName(QStringLiteral("account-first-line"));
    secondLine_ = new DesignText(QString(), DesignFonts::system(12), Palette::textSecondary());
    secondLine_->setObjectName(QStringLiteral("account-second-line"));
    lines->addWidget(firstLine_);
    lines->addWidget(secondLine_);
    // The stretch factor gives the spare width to the text lines, which keeps the buttons at the
    // right edge.
    cardRow->addLayout(lines, 1);
    signOut_ = new QPushButton(QStringLiteral("Sign Out"));
    signOut_->setObjectName(QStringLiteral("account-sign-out"));
    ButtonStyle::apply(signOut_, ButtonStyle::Variant::secondary);
    // Only asks the service to log out; the card changes when the service's own signal arrives, so
    // it shows the service's state rather than an assumed result.
    connect(signOut_, &QPushButton::clicked, this, [this] { env_.auth->logout(); });
    signIn_ = new QPushButton(QStringLiteral("Sign In"));
    signIn_->setObjectName(QStringLiteral("account-sign-in"));
    ButtonStyle::apply(signIn_, ButtonStyle::Variant::primary);
    connect(signIn_, &QPushButton::clicked, this, [this] { setShowLogin(true); });
    // Both buttons sit in the row permanently and the refresh shows one of them, so signing in or
    // out never rebuilds the card.
    cardRow->addWidget(signOut_, 0, Qt::AlignVCenter);
    cardRow->addWidget(signIn_, 0, Qt::AlignVCenter);
    stack->addWidget(card);

    stack->addWidget(new TQDivider);

    auto* shareHeading = new QHBoxLayout;
    shareHeading->setSpacing(8);
    shareHeading->addWidget(heading(QStringLiteral("Share Tandro")));
    auto* badge = new RoundedPanel(Palette::accent(), 3);
    badge->setObjectName(QStringLiteral("account-new-badge"));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(5, 2, 5, 2);
    auto* badgeText = new DesignText(QStringLiteral("NEW"), DesignFonts::system(9, QFont::Bold), QColor(Qt::white));
    badgeText->setTracking(0.4);
    badgeLayout->addWidget(badgeText);
    // Kept as a member so that the refresh can hide the badge once sharing has been used.
    newBadge_ = badge;
    shareHeading->addWidget(badge);
    shareHeading->addStretch(1);
    stack->addLayout(shareHeading);

    auto* shareButton = new QPushButton(QStringLiteral("Share…"));
    shareButton->setObjectName(QStringLiteral("account-share"));
    ButtonStyle::apply(shareButton, ButtonStyle::Variant::secondary);
    connect(shareButton, &QPushButton::clicked, this, [this] { setShowSharePopover(true); });
    stack->addWidget(new SettingsRow(
        QStringLiteral("Share Tandro with a friend"),
        QStringLiteral("Send a private link by Mail or WhatsApp, or copy it. We don't track them."),
        shareButton));

    auto* appHeading = new QHBoxLayout;
    appHeading->addWidget(heading(QStringLiteral("App")));
    appHeading->addStretch(1);
    stack->addLayout(appHeading);
    auto* version = new DesignText(versionText(), DesignFonts::monospaced(11.5), Palette::textSecondary());
    stack->addWidget(new SettingsRow(QStringLiteral("Version"), std::nullopt, version));
    autoUpdate_ = new SettingsToggle(*env_.defaults, kAutoUpdateKey, true, QStringLiteral("toggle-auto-update"));
    stack->addWidget(new SettingsRow(QStringLiteral("Auto-update"), std::nullopt, autoUpdate_));
    openAtLogin_ =
        new SettingsToggle(*env_.defaults, kOpenAtLoginKey, false, QStringLiteral("toggle-open-at-login"));
    stack->addWidget(new SettingsRow(QStringLiteral("Open at login"),
                                     QStringLiteral("Tandro will appear in the system tray on every startup, ready to record."),
                                     openAtLogin_));
    stack->addStretch(1);

    // Connected only after the labels, buttons and badge exist, because the refresh dereferences
    // all of them.
    connect(env_.auth, &AuthService::isLoggedInChanged, this, &AccountSettings::refresh);
    connect(env_.auth, &AuthService::userEmailChanged, this, &AccountSettings::refresh);
    connect(env_.share, &ShareService::hasUsedShareChanged, this, &AccountSettings::refresh);
    connect(env_.defaults, &UserDefaults::changed, this, [this](const QString& key) {
        // The defaults report every key through one signal; this filter leaves out those that do
        // not affect the card, such as the two switches below it.
        if (key == QLatin1String(kUserNameKey) || key == QLatin1String(kUserEmailKey)) refresh();
    });
    // Fills the labels, which were created empty, and hides one of the two buttons before the pane
    // is first shown.
    refresh();
}

// The login state outranks the stored name: a name left in the defaults is not shown while signed
// out. A missing name and an empty one both give "Signed in".
QString AccountSettings::firstLine() const {
    if (!env_.auth->isLoggedIn()) return QStringLiteral("Not signed in");
    const std::string name = env_.defaults->stringValue(kUserNameKey).value_or("");
    return name.empty() ? QStringLiteral("Signed in") : QString::fromStdString(name);
}

// The service's address wins over the stored one, and the hint appears only when neither exists.
// An empty stored string counts as missing.
QString AccountSettings::secondLine() const {
    if (const auto& email = env_.auth->userEmail()) return QString::fromStdString(*email);
    const std::string stored = env_.defaults->stringValue(kUserEmailKey).value_or("");
    if (!stored.empty()) return QString::fromStdString(stored);
    return QStringLiteral("Sign in to sync across devices");
}

bool AccountSettings::showsNewBadge() const { return !env_.share->hasUsedShare(); }

void AccountSettings::refresh() {
    firstLine_->setText(firstLine());
    secondLine_->setText(secondLine());
    const bool signedIn = env_.auth->isLoggedIn();
    signOut_->setVisible(signedIn);
    signIn_->setVisible(!signedIn);
    newBadge_->setVisible(showsNewBadge());
}

// The dialog deletes itself on closing, so callers must drop their pointer in `onClosed`. Being a
// child of the pane, it is also destroyed along with it.
QDialog* AccountSettings::openSheet(const SheetFactory& factory, std::function<void()> onClosed, bool fixedLoginSize) {
    auto* sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content receives a callback that closes its dialog and needs no knowledge of the pane.
    // An unset factory, or one that returns null, still opens a sheet, just without content.
    QWidget* content = factory ? factory([sheet] { sheet->close(); }) : nullptr;
    if (content) layout->addWidget(content);
    // Only the sign-in sheet has a fixed size; the share sheet takes its size from its content
    // through the layout.
    if (fixedLoginSize) sheet->setFixedSize(420, 480);
    // However the sheet closes (its own button, Escape, the window manager),
    // the pane's flag follows.
    connect(sheet, &QDialog::finished, this, [onClosed = std::move(onClosed)] { onClosed(); });
    // Returns at once instead of waiting for the user, so the caller can store the pointer while
    // the sheet is open; the finished signal clears it later.
    sheet->open();
    return sheet;
}

void AccountSettings::setShowLogin(bool show) {
    // Asking for the current state does nothing, so a second request cannot open a second sheet.
    // It also ensures that the closing branch has a non-null pointer.
    if (show == showLogin()) return;
    if (show) {
        loginSheet_ = openSheet(env_.makeLogin, [this] { loginSheet_ = nullptr; }, true);
    } else {
        QDialog* sheet = loginSheet_;
        // Cleared before closing, so the flag already reads false for code that runs during the
        // close. The finished handler then writes null again, which changes nothing.
        loginSheet_ = nullptr;
        sheet->close();
    }
}

// Follows the same steps as the sign-in sheet but with its own pointer, so closing one leaves the
// other's flag alone.
void AccountSettings::setShowSharePopover(bool show) {
    if (show == showSharePopover()) return;
    if (show) {
        shareSheet_ = openSheet(env_.makeSharePopover, [this] { shareSheet_ = nullptr; }, false);
    } else {
        QDialog* sheet = shareSheet_;
        shareSheet_ = nullptr;
        sheet->close();
    }
}

}  // namespace tandro

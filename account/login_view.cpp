/*
 * Leads the user through three phases: entry, sending and sent. Input and replies change email_,
 * phase_ and errorMessage_, and refresh() derives the texts, the visible part and the button's
 * state from them, so a change to these fields has to be followed by refresh(). sendLink() hands
 * the address to the service, whose callback moves on to sent, or back to entry with an error
 * text; resendLink() leads back to entry. The form and the sent panel are both built in the
 * constructor and take turns being visible.
 */
#include "account/login_view.h"

#include "account/auth_error.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_painter.h"
#include "core/design/symbol_view.h"
#include "core/design/tandro_lockup_view.h"
#include "core/grapheme_text.h"
#include "platform/http/certificate_failure.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace tandro {

namespace {

// Greatest width of the centred column, and the width the send button asks for.
constexpr int kColumnWidth = 360;

QString describe(std::exception_ptr error) {
    // Not the connection: the clock, or a network that intercepts TLS.
    if (isCertificateFailure(error)) return QString::fromStdString(certificateFailureText("The sign-in service") + ".");
    // An exception_ptr can be read only by rethrowing it. The handlers are tried in order, so an
    // AuthError gives its own message() before the general what() is considered.
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& authError) {
        return QString::fromUtf8(authError.message());
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

// A null `auth` selects the shared service. auth_ is a reference, so a service passed in has to
// outlive the view. The body tests the member onDismiss_, because the parameter has been moved
// from.
LoginView::LoginView(std::function<void()> onDismiss, AuthService* auth, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)), auth_(auth ? *auth : AuthService::shared()) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(28, 20, 28, 0);
    if (onDismiss_) {
        const QSizeF box = SymbolPainter::boxSize(12);
        auto* close = new PaintedButton(
            QSize(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height()))),
            [](QPainter& painter, const QRectF& bounds, const QWidget* b) {
                SymbolPainter::paint(painter, bounds, "xmark", 12, Palette::textSecondary().resolve(b), QFont::Medium);
            });
        close->setObjectName(QStringLiteral("login-close"));
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (onDismiss_) onDismiss_();
        });
        header->addWidget(close);
    }
    header->addStretch(1);
    stack->addLayout(header);
    stack->addStretch(1);

    auto* column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(28);
    columnLayout->addWidget(new TandroLockupView(32, 20), 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    title_ = new DesignText(QString(), DesignFonts::system(22, QFont::DemiBold), Palette::textPrimary());
    title_->setTracking(-0.3);
    title_->setObjectName(QStringLiteral("login-title"));
    heading->addWidget(title_, 0, Qt::AlignHCenter);
    subtitle_ = makeDesignLabel(QString(), DesignFonts::system(13), Palette::textSecondary(), Qt::AlignHCenter);
    subtitle_->setObjectName(QStringLiteral("login-subtitle"));
    heading->addWidget(subtitle_);
    columnLayout->addLayout(heading);

    form_ = buildForm();
    sentPanel_ = buildSentPanel();
    columnLayout->addWidget(form_);
    columnLayout->addWidget(sentPanel_);

    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    // The large stretch gives the column nearly all the width until its maximum stops it; the two
    // outer stretches share the rest. In a view 600 wide the column gets 360 and about 120 stays
    // free on either side.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    stack->addLayout(centre);
    stack->addStretch(1);

    auto* footer = new DesignText(QStringLiteral("No password required · Secure magic link"), DesignFonts::system(11),
                                  Palette::textTertiary());
    stack->addWidget(footer, 0, Qt::AlignHCenter);
    stack->addSpacing(24);

    // Has to come last: refresh() writes to the title, the subtitle and the widgets made by both
    // build methods.
    refresh();
}

QWidget* LoginView::buildForm() {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    emailBox_ = new RoundedPanel(Palette::surfaceRaised(), 8);
    emailBox_->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    auto* boxLayout = new QHBoxLayout(emailBox_);
    boxLayout->setContentsMargins(14, 11, 14, 11);
    boxLayout->setSpacing(8);
    boxLayout->addWidget(new SymbolView("envelope", 13, Palette::textSecondary()));
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("login-email"));
    field_->setPlaceholderText(QStringLiteral("you@example.com"));
    field_->setFont(DesignFonts::system(14));
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // eventFilter() recolours emailBox_ when the focus changes, so the box has to exist before the
    // filter is installed.
    field_->installEventFilter(this);
    // textEdited reports the user's typing but not setText(), so setEmail() can fill the field
    // without coming back through here.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        email_ = text;
        refresh();
    });
    // Return arrives here even while the send button is disabled, which is why sendLink() checks
    // the address and the phase itself.
    connect(field_, &QLineEdit::returnPressed, this, &LoginView::sendLink);
    boxLayout->addWidget(field_, 1);
    layout->addWidget(emailBox_);

    error_ = makeDesignLabel(QString(), DesignFonts::system(12), Palette::red());
    error_->setObjectName(QStringLiteral("login-error"));
    layout->addWidget(error_);

    const QFont labelFont = DesignFonts::system(14, QFont::DemiBold);
    // The drawing function reads email_ and phase_ at the time of painting, so a change to them
    // shows after a repaint, which refresh() requests. The height is one text line plus 22: a line
    // of 17 gives 39.
    send_ = new PaintedButton(
        QSize(kColumnWidth, static_cast<int>(std::ceil(QFontMetricsF(labelFont).height() + 22))),
        [this, labelFont](QPainter& painter, const QRectF& bounds, const QWidget* b) {
            const bool valid = isValidEmail(email_);
            // The fill pales for an address that is not valid, not for the disabled state: while
            // sending, the button is disabled but keeps its full colour.
            const DesignColor fill = valid ? Palette::accent() : Palette::accent().withOpacity(0.4);
            painter.fillPath(ContinuousShape::roundedRect(bounds, 8), fill.resolve(b));
            const bool sending = phase_ == Phase::sending;
            const QString label = sending ? QStringLiteral("Sending…") : QStringLiteral("Send sign-in link");
            const qreal textWidth = QFontMetricsF(labelFont).horizontalAdvance(label);
            const qreal spinner = sending ? 14 : 0;
            const qreal gap = sending ? 8 : 0;
            // Spinner, gap and label are centred as one group. With the centre at 180 and a label
            // 100 wide, sending gives 180 - (14 + 8 + 100) / 2 = 119: the spinner starts at 119,
            // the label at 141, and the group ends at 241.
            qreal x = bounds.center().x() - (spinner + gap + textWidth) / 2;
            if (sending) {
                painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
                // Qt counts angles in sixteenths of a degree, and negative spans run clockwise:
                // three quarters of a circle from twelve o'clock to nine.
                painter.drawArc(QRectF(x, bounds.center().y() - 7, 14, 14), 90 * 16, -270 * 16);
                x += spinner + gap;
            }
            painter.setFont(labelFont);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(x, bounds.top(), textWidth + 2, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             label);
        });
    send_->setObjectName(QStringLiteral("login-send"));
    send_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    send_->setMinimumWidth(0);
    connect(send_, &QAbstractButton::clicked, this, &LoginView::sendLink);
    layout->addWidget(send_);
    return form;
}

QWidget* LoginView::buildSentPanel() {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* badge = new RoundedPanel(Palette::accent().withOpacity(0.12), 32);
    // On a square of 64 the capsule is a full circle.
    badge->setCapsule(true);
    badge->setFixedSize(64, 64);
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(new SymbolView("envelope.badge.checkmark", 26, Palette::accent()), 0, Qt::AlignCenter);
    layout->addWidget(badge, 0, Qt::AlignHCenter);

    layout->addWidget(new DesignText(QStringLiteral("The link expires in 10 minutes."), DesignFonts::system(12),
                                     Palette::textTertiary()),
                      0, Qt::AlignHCenter);

    const QFont resendFont = DesignFonts::system(13);
    const QString resendText = QStringLiteral("Resend link");
    auto* resend = new PaintedButton(
        QSize(static_cast<int>(std::ceil(QFontMetricsF(resendFont).horizontalAdvance(resendText) + 2)),
              static_cast<int>(std::ceil(QFontMetricsF(resendFont).height()))),
        [resendFont, resendText](QPainter& painter, const QRectF& bounds, const QWidget* b) {
            painter.setFont(resendFont);
            painter.setPen(Palette::accent().resolve(b));
            painter.drawText(bounds, Qt::AlignCenter, resendText);
        });
    resend->setObjectName(QStringLiteral("login-resend"));
    connect(resend, &QAbstractButton::clicked, this, &LoginView::resendLink);
    layout->addWidget(resend, 0, Qt::AlignHCenter);
    return panel;
}

bool LoginView::isValidEmail(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email).hasMatch();
}

QString LoginView::normalizedEmail(const QString& email) { return GraphemeText::trimSpacesAndTabs(email.toLower()); }

void LoginView::setEmail(const QString& email) {
    email_ = email;
    // setText() moves the cursor to the end and clears the undo history, so it is skipped when the
    // field already shows this text.
    if (field_->text() != email) field_->setText(email);
    refresh();
}

// Asks the window for its focus widget instead of calling hasFocus(), so the answer can be true
// while the window is not the active one.
bool LoginView::emailFocused() const { return window()->focusWidget() == field_; }

void LoginView::sendLink() {
    if (!isValidEmail(email_)) return;
    // A second Return or click while a request is running must not start another one.
    if (phase_ == Phase::sending) return;
    // The phase is set before the request goes out, so that a callback running at once has the
    // last word on it.
    phase_ = Phase::sending;
    errorMessage_.reset();
    refresh();
    emit phaseChanged(phase_);

    // The callback may outlive the view. The QPointer turns null when the view is destroyed, which
    // a captured `this` would not.
    QPointer<LoginView> self(this);
    auth_.requestLink(normalizedEmail(email_).toStdString(), [self](std::exception_ptr error) {
        if (!self) return;  // closed meanwhile; the request still ran
        if (error) {
            self->phase_ = Phase::entry;
            self->errorMessage_ = describe(error);
        } else {
            self->phase_ = Phase::sent;
        }
        self->refresh();
        // After a failure the user can correct the address right away. The signal follows last,
        // when the widgets already match the new phase.
        if (self->phase_ == Phase::entry) self->focusField();
        emit self->phaseChanged(self->phase_);
    });
}

void LoginView::resendLink() {
    phase_ = Phase::entry;
    errorMessage_.reset();
    // The form has to be visible again before its field is given the focus.
    refresh();
    focusField();
    emit phaseChanged(phase_);
}

void LoginView::focusField() {
    // A view not yet on screen takes no focus here; showEvent() makes up for it.
    if (isVisible()) field_->setFocus(Qt::OtherFocusReason);
}

void LoginView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks the widget visible before it sends the show event, so the check in focusField()
    // passes. In the sent phase the field is hidden and needs no focus.
    if (phase_ != Phase::sent) focusField();
}

bool LoginView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        emailBox_->setBorder(event->type() == QEvent::FocusIn ? Palette::accent() : Palette::border(), 1,
                             RoundedPanel::OutlineCorners::sameRadius);
    }
    // The filter just watches: the event is passed on, so the field still handles its own focus
    // change.
    return QWidget::eventFilter(watched, event);
}

void LoginView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface().resolve(this));
}

void LoginView::refresh() {
    const bool sent = phase_ == Phase::sent;
    title_->setText(sent ? QStringLiteral("Check your email") : QStringLiteral("Sign in to Tandro"));
    // Shows the address as typed, not the normalized form that was sent.
    subtitle_->setText(sent ? QStringLiteral("We sent a sign-in link to ") + email_
                            : QStringLiteral("Enter your email — we'll send you a sign-in link."));
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
    send_->setEnabled(isValidEmail(email_) && phase_ != Phase::sending);
    // Qt cannot know that the drawing depends on email_ and phase_, so the repaint is requested
    // explicitly.
    send_->update();
    form_->setVisible(!sent);
    sentPanel_->setVisible(sent);
}

}  // namespace tandro

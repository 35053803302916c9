/*
 * Builds a two-screen feedback sheet, posts the typed message to the backend and shows how that
 * went. The constructor builds the form and the thank-you page together, and refresh() then
 * derives what both show from a few members: the chosen kind, the message, the sending and sent
 * flags and the last error. Setters and submit() change those members and call refresh(), so the
 * widgets follow the state. The request itself runs in a task that does not touch the view, and
 * its continuation turns the result into the next state. Buttons painted by lambdas read the
 * members at paint time, so they need an update() after a change.
 */
#include "account/feedback_view.h"

#include "account/analytics_service.h"
#include "account/backend_root.h"
#include "core/design/button_style.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_painter.h"
#include "core/design/symbol_view.h"
#include "core/grapheme_text.h"
#include "platform/http/certificate_failure.h"
#include "platform/http/http_error.h"
#include "platform/main_actor/main_actor.h"
#include "platform/system_info/system_info.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSysInfo>
#include <QTimeZone>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cmath>

namespace tandro {

namespace {

// In pixels. The two columns must add up to the form: 440 + 280 = 720. FormCard starts the
// right-hand fill at kLeftWidth, so changing one width means changing the others.
constexpr int kFormWidth = 720;
constexpr int kLeftWidth = 440;
constexpr int kRightWidth = 280;
constexpr int kThanksWidth = 520;
constexpr int kOuterMargin = 40;

// How a submission ended: the answer's status (0 for none), and whether there was none because the
// server's certificate could not be verified.
struct SendOutcome {
    int status = 0;
    // True only together with status 0, so the certificate case has to be tested before the plain
    // "no answer" case.
    bool unverifiedCertificate = false;
};

// The widget takes ownership of the effect and holds one at a time, so a second call on the same
// card would replace the first shadow. The alpha is 0.3 * 255 = 76.5, cut to 76.
void addShadow(QWidget* card) {
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.3 * 255)));
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    card->setGraphicsEffect(shadow);
}

DesignText* text(const QString& value, const QFont& font, const DesignColor& color, QWidget* parent = nullptr) {
    return new DesignText(value, font, color, parent);
}

// Takes the label in normal case and upper-cases it here, so callers pass "Message" rather than
// "MESSAGE".
DesignText* eyebrow(const QString& label) {
    auto* heading = text(label.toUpper(), DesignFonts::system(11, QFont::DemiBold), Palette::textSecondary());
    heading->setTracking(0.3);
    return heading;
}

// The form's card: the surface on the left, the diagnostics column's fill on
// the right with its tinted header band, one outline around both.
class FormCard : public QWidget {
public:
    // The translucent background leaves the area outside the rounded corners unpainted, so the
    // card does not show square corners.
    explicit FormCard(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

    // Set by buildForm() once the band exists; until then no band is painted. It must be a
    // descendant of this card, because mapTo() needs the card among its ancestors. The pointer
    // does not own the widget.
    QWidget* header = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        const QPainterPath shape = ContinuousShape::roundedRect(bounds, 14);
        painter.fillPath(shape, Palette::surface().resolve(this));
        // The column and band are plain rectangles, so they are clipped to the rounded shape.
        // restore() lifts the clip before the outline is drawn, which would otherwise have its
        // smoothed edge cut.
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(QRectF(kLeftWidth, 0, bounds.width() - kLeftWidth, bounds.height()),
                         Palette::fill().resolve(this));
        // The band's place is taken from the live widget at each paint, so the tint follows the
        // layout without a second set of measurements.
        if (header) painter.fillRect(QRect(header->mapTo(this, QPoint(0, 0)), header->size()), Palette::accentSoft().resolve(this));
        painter.restore();
        painter.setPen(QPen(Palette::border().resolve(this), 1));
        // Half a pixel inwards puts the centre of the 1-pixel pen at 0.5, so the line covers 0 to
        // 1 and stays inside the widget.
        painter.drawPath(ContinuousShape::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 14));
    }
};

}  // namespace

// The three pointers refer to shared objects that the view does not own. The backend base is
// copied here, so a view keeps the address it was created with.
FeedbackView::Environment FeedbackView::Environment::standard() {
    Environment environment;
    environment.manager = &FeedbackManager::shared();
    environment.defaults = &UserDefaults::standard();
    environment.http = &HttpClient::shared();
    environment.backendBase = AnalyticsService::shared().backendBase();
    environment.trackPageView = [](const std::string& name) { AnalyticsService::shared().trackPageView(name); };
    environment.trackClick = [](const std::string& page, const std::string& element) {
        AnalyticsService::shared().trackClick(page, element);
    };
    // bounded(9000) excludes its upper end and gives 0 to 8999, which referenceIdFor() turns into
    // four-digit numbers.
    environment.drawReference = [] { return static_cast<int>(QRandomGenerator::global()->bounded(9000)); };
    return environment;
}

// This order is also the left-to-right order of the kind buttons in the form. A new kind must be
// added here as well as to the enum, or it gets no button and typeFromRawValue() cannot find it.
std::array<FeedbackView::FeedbackType, 4> FeedbackView::allTypes() {
    return {FeedbackType::idea, FeedbackType::bug, FeedbackType::loveNote, FeedbackType::other};
}

QString FeedbackView::rawValue(FeedbackType type) {
    // There is no default case, so a compiler can warn when a new kind is left out. The return
    // after the switch covers values outside the enum.
    switch (type) {
        case FeedbackType::idea: return QStringLiteral("Idea");
        case FeedbackType::bug: return QStringLiteral("Bug");
        case FeedbackType::loveNote: return QStringLiteral("Love note");
        case FeedbackType::other: return QStringLiteral("Other");
    }
    return {};
}

// Compares against rawValue(), so the two cannot drift apart. The match is exact and
// case-sensitive: "Bug" is found, "bug" gives nothing.
std::optional<FeedbackView::FeedbackType> FeedbackView::typeFromRawValue(const QString& raw) {
    for (FeedbackType type : allTypes()) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

const char* FeedbackView::symbolName(FeedbackType type) {
    switch (type) {
        case FeedbackType::idea: return "lightbulb";
        case FeedbackType::bug: return "ant";
        case FeedbackType::loveNote: return "heart";
        case FeedbackType::other: return "ellipsis.circle";
    }
    return "";
}

// Adding 1000 keeps the number at four digits for the expected range: 0 gives TNQ-FB-1000 and 8999
// gives TNQ-FB-9999.
QString FeedbackView::referenceIdFor(int drawn) { return QStringLiteral("TNQ-FB-") + QString::number(drawn + 1000); }

// Cuts at the first space: "one two" gives "one". A missing name, an empty one and one that starts
// with a space all leave an empty first word and give "there".
QString FeedbackView::greetingName(const std::optional<std::string>& userName) {
    const QString name = QString::fromStdString(userName.value_or(std::string()));
    const qsizetype space = name.indexOf(QLatin1Char(' '));
    const QString first = space < 0 ? name : name.left(space);
    return first.isEmpty() ? QStringLiteral("there") : first;
}

QString FeedbackView::counterText(int count) {
    return QString::number(count) + QStringLiteral(" / ") + QString::number(kMaxMessageLength);
}

// The kind has no field of its own; it travels as a prefix in the message, so Bug with "It
// stopped" is sent as "[Bug] It stopped". The prefix is added after the length limit was applied,
// so it does not use up the user's characters.
HttpRequest FeedbackView::submissionRequest(const std::string& backendBase, const std::string& deviceId,
                                            FeedbackType type, const QString& message) {
    // Each inner pair starts with a string, which makes the JSON library build an object here
    // rather than an array.
    const nlohmann::json body = {
        {"deviceId", deviceId},
        {"message", (QStringLiteral("[") + rawValue(type) + QStringLiteral("] ") + message).toStdString()},
        {"appVersion", "1.0.0"},
    };
    // Text that is not valid UTF-8 is replaced rather than failing the send.
    return HttpRequest::post(backendBase + "/api/feedback", {{"Content-Type", "application/json"}},
                             body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             std::chrono::seconds(60));
}

// env.defaults must not be null, because building the form and refresh() both read from it. The
// manager and the callbacks are checked before use and may be left empty.
FeedbackView::FeedbackView(Environment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    // Must come before the pages are built, since both copy the id into labels. It is drawn once
    // per view, so the form and the thank-you page show the same one. Without a draw function the
    // number is 0 and the id TNQ-FB-1000.
    referenceID_ = referenceIdFor(env_.drawReference ? env_.drawReference() : 0);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* screens = new QVBoxLayout(this);
    screens->setContentsMargins(0, 0, 0, 0);
    // Never smaller than the shown screen needs, wrapped lines included.
    screens->setSizeConstraint(QLayout::SetMinimumSize);
    // Both pages start without a parent; adding them to the layout hands them to this view.
    // refresh() has to come last because it uses the counter, error, send and title widgets
    // without null checks.
    form_ = buildForm();
    thanks_ = buildThanks();
    screens->addWidget(form_);
    screens->addWidget(thanks_);
    refresh();
}

// Creates the form page and stores the widgets that refresh() and setMessage() need later. Call it
// once: a second call would append four more entries to kindButtons_ and repoint the other
// members. The caller must give the returned page a parent.
QWidget* FeedbackView::buildForm() {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);

    auto* card = new FormCard;
    card->setFixedWidth(kFormWidth);
    addShadow(card);
    outer->addWidget(card, 0, Qt::AlignCenter);
    auto* columns = new QHBoxLayout(card);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // Left column: kind, message, reply address, actions.
    auto* left = new QWidget;
    left->setFixedWidth(kLeftWidth);
    auto* leftStack = new QVBoxLayout(left);
    leftStack->setContentsMargins(24, 24, 24, 24);
    leftStack->setSpacing(16);
    leftStack->addWidget(text(QStringLiteral("Send feedback"), DesignFonts::system(16, QFont::DemiBold),
                              Palette::textPrimary()));

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(6);
    for (FeedbackType type : allTypes()) {
        const QFont labelFont = DesignFonts::system(12, QFont::Medium);
        const QString label = rawValue(type);
        const QSizeF symbolBox = SymbolPainter::boxSize(11);
        // Padding 10, symbol, gap 5, label, padding 10. The paint lambda below uses the same 10
        // and 5, so the numbers must change together. Sizes are rounded up so that a fraction of a
        // pixel does not cut the label.
        const qreal width = 10 + symbolBox.width() + 5 + QFontMetricsF(labelFont).horizontalAdvance(label) + 10;
        const qreal height = std::max(symbolBox.height(), QFontMetricsF(labelFont).height()) + 12;
        auto* button = new PaintedButton(
            QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))),
            [this, type, label, labelFont, symbolBox](QPainter& painter, const QRectF& bounds, const QWidget* b) {
                // Read at paint time, not when the button is made, so one lambda serves both looks
                // and a change of kind needs just a repaint.
                const bool chosen = feedbackType_ == type;
                const QPainterPath shape = ContinuousShape::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 6);
                painter.fillPath(shape, (chosen ? Palette::accentSoft() : Palette::fill()).resolve(b));
                painter.setPen(QPen((chosen ? Palette::accent() : Palette::border()).resolve(b), 1));
                painter.drawPath(shape);
                const QColor content = (chosen ? Palette::accent() : Palette::textSecondary()).resolve(b);
                const QRectF symbolRect(bounds.left() + 10, bounds.center().y() - symbolBox.height() / 2,
                                        symbolBox.width(), symbolBox.height());
                SymbolPainter::paint(painter, symbolRect, symbolName(type), 11, content);
                painter.setFont(labelFont);
                painter.setPen(content);
                // The rectangle runs past the button's right edge, which does no harm: the text is
                // left-aligned and the button was sized for it.
                painter.drawText(QRectF(symbolRect.right() + 5, bounds.top(), bounds.width(), bounds.height()),
                                 Qt::AlignLeft | Qt::AlignVCenter, label);
            });
        // The label goes in unchanged, so a name may contain a space, as in "feedback-kind-Love
        // note".
        button->setObjectName(QStringLiteral("feedback-kind-") + label);
        connect(button, &QAbstractButton::clicked, this, [this, type] { setFeedbackType(type); });
        kindButtons_.push_back(button);
        kinds->addWidget(button);
    }
    kinds->addStretch(1);
    leftStack->addLayout(kinds);

    auto* messageBlock = new QVBoxLayout;
    messageBlock->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(eyebrow(QStringLiteral("Message")));
    header->addStretch(1);
    counter_ = text(counterText(0), DesignFonts::monospaced(10), Palette::textTertiary());
    header->addWidget(counter_);
    messageBlock->addLayout(header);

    auto* editorPanel = new RoundedPanel(Palette::surfaceRaised(), 8);
    editorPanel->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    // The text area gets 160 pixels; the other 16 are the 8-pixel margins above and below it.
    editorPanel->setFixedHeight(160 + 16);
    auto* editorLayout = new QVBoxLayout(editorPanel);
    editorLayout->setContentsMargins(8, 8, 8, 8);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("feedback-message"));
    editor_->setFont(DesignFonts::system(13));
    editor_->setFrameShape(QFrame::NoFrame);
    // The panel behind draws the background and border. A text edit paints its text on a separate
    // viewport, so that has to stop filling its background too.
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->viewport()->setAutoFillBackground(false);
    // Removes the document's own margin, leaving the panel's 8 pixels as the padding on each side.
    editor_->document()->setDocumentMargin(0);
    // Typing goes through setMessage(), the same path as a call from code. The flag stops the text
    // that setMessage() writes back from entering it again.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!applyingEdit_) setMessage(editor_->toPlainText());
    });
    editorLayout->addWidget(editor_);
    messageBlock->addWidget(editorPanel);
    messageBlock->addWidget(text(QStringLiteral("Markdown supported"), DesignFonts::system(10), Palette::textTertiary()));
    leftStack->addLayout(messageBlock);

    auto* replyBlock = new QVBoxLayout;
    replyBlock->setSpacing(6);
    replyBlock->addWidget(eyebrow(QStringLiteral("Reply to")));
    auto* replyRow = new RoundedPanel(Palette::fill(), 8);
    replyRow->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    replyRow->setFixedHeight(36);
    auto* replyLayout = new QHBoxLayout(replyRow);
    replyLayout->setContentsMargins(12, 0, 12, 0);
    // Read once while the form is built; refresh() does not update this row, so an address saved
    // later appears in the next view created.
    const std::string storedEmail = env_.defaults->stringValue("analyticsUserEmail").value_or(std::string());
    if (storedEmail.empty()) {
        replyLayout->addWidget(text(QStringLiteral("No email saved"), DesignFonts::system(13), Palette::textTertiary()));
    } else {
        replyLayout->addWidget(
            text(QString::fromStdString(storedEmail), DesignFonts::system(13), Palette::textPrimary()));
    }
    replyLayout->addStretch(1);
    replyLayout->addWidget(text(QStringLiteral("From your account"), DesignFonts::system(10), Palette::textTertiary()));
    replyBlock->addWidget(replyRow);
    leftStack->addLayout(replyBlock);

    // Starts empty. refresh() fills it and shows it only while there is an error.
    error_ = text(QString(), DesignFonts::system(12), Palette::red());
    error_->setObjectName(QStringLiteral("feedback-error"));
    leftStack->addWidget(error_);

    // Takes up the spare height, which keeps the actions at the bottom of the column.
    leftStack->addStretch(1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    auto* privacy = new QHBoxLayout;
    privacy->setSpacing(6);
    privacy->addStretch(1);
    privacy->addWidget(new SymbolView("lock.fill", 9, Palette::green()));
    privacy->addWidget(text(QStringLiteral("HTTPS · audio & transcripts never sent"), DesignFonts::system(10),
                            Palette::textTertiary()));
    privacy->addStretch(1);
    actions->addLayout(privacy);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("feedback-cancel"));
    ButtonStyle::apply(cancel, ButtonStyle::Variant::secondary);
    // Only asks the manager to hide the sheet. It neither stops a running send nor clears the
    // message.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (env_.manager) env_.manager->setShowing(false);
    });
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    const QFont sendFont = DesignFonts::system(13, QFont::DemiBold);
    const QSizeF sendSymbol = SymbolPainter::boxSize(11);
    // 16 at each side and a gap of 6 between symbol and label. The paint lambda centres the same
    // symbol, gap and text, so both calculations must agree.
    const qreal sendWidth = 16 + sendSymbol.width() + 6 + QFontMetricsF(sendFont).horizontalAdvance("Send feedback") + 16;
    send_ = new PaintedButton(
        QSize(static_cast<int>(std::ceil(sendWidth)), static_cast<int>(std::ceil(QFontMetricsF(sendFont).height() + 16))),
        [this, sendFont, sendSymbol](QPainter& painter, const QRectF& bounds, const QWidget* b) {
            // Depends on the message alone, not on canSend(). While a send runs the button is
            // disabled but keeps its full colour, so the white ring stands out.
            const bool dim = GraphemeText::trimSpacesAndTabs(message_).isEmpty();
            const DesignColor background = dim ? Palette::accent().withOpacity(0.4) : Palette::accent();
            painter.fillPath(ContinuousShape::roundedRect(bounds, 8), background.resolve(b));
            if (isSending_) {
                // A small busy ring in place of the label.
                painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                const QRectF ring(bounds.center().x() - 7, bounds.center().y() - 7, 14, 14);
                // Qt counts angles in sixteenths of a degree, counter-clockwise from three
                // o'clock. The arc starts at the top (90) and runs clockwise through 270 degrees
                // to nine o'clock, leaving the upper left quarter open.
                painter.drawArc(ring, 90 * 16, -270 * 16);
                return;
            }
            const qreal contentWidth =
                sendSymbol.width() + 6 + QFontMetricsF(sendFont).horizontalAdvance(QStringLiteral("Send feedback"));
            const qreal x = bounds.center().x() - contentWidth / 2;
            SymbolPainter::paint(painter,
                                 QRectF(x, bounds.center().y() - sendSymbol.height() / 2, sendSymbol.width(),
                                        sendSymbol.height()),
                                 "paperplane.fill", 11, Qt::white);
            painter.setFont(sendFont);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(x + sendSymbol.width() + 6, bounds.top(), bounds.width(), bounds.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Send feedback"));
        });
    send_->setObjectName(QStringLiteral("feedback-send"));
    // submit() checks canSend() itself, so it does not rely on the button being disabled.
    connect(send_, &QAbstractButton::clicked, this, &FeedbackView::submit);
    buttons->addWidget(send_);
    actions->addLayout(buttons);
    leftStack->addLayout(actions);
    columns->addWidget(left);

    // Right column: what the form shows about this installation.
    auto* right = new QWidget;
    right->setFixedWidth(kRightWidth);
    auto* rightStack = new QVBoxLayout(right);
    rightStack->setContentsMargins(0, 0, 0, 0);
    rightStack->setSpacing(0);
    auto* band = new QWidget;
    // Tells the card where to paint the tinted band; the band widget has no fill of its own.
    card->header = band;
    auto* bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(14, 14, 14, 14);
    bandLayout->setSpacing(6);
    auto* lock = new SymbolView("lock.fill", 10, Palette::accent());
    bandLayout->addWidget(lock, 0, Qt::AlignTop);
    auto* bandText = new QVBoxLayout;
    bandText->setSpacing(1);
    auto* attached = text(QStringLiteral("AUTO-ATTACHED"), DesignFonts::system(9, QFont::DemiBold), Palette::accent());
    attached->setTracking(0.5);
    bandText->addWidget(attached);
    // Two fixed lines: the card's columns are laid out without height-for-width
    // texts, so the form's height is exact.
    bandText->addWidget(text(QStringLiteral("Sent only when you press Send."), DesignFonts::system(10),
                             Palette::textSecondary()));
    bandText->addWidget(text(QStringLiteral("No audio, no transcripts."), DesignFonts::system(10),
                             Palette::textSecondary()));
    bandLayout->addLayout(bandText, 1);
    rightStack->addWidget(band);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows take the viewport's width, which the wrapping labels need. The scroll bar is
    // always shown, so that width does not change with the amount of content.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Painted opaque: the card's shadow must not show through the scrolled rows.
    auto* rows = new RoundedPanel(Palette::fill(), 0);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(14, 14, 14, 14);
    rowsLayout->setSpacing(8);
    // The rows are read once, when the form is built. Later changes to the stored values do not
    // reach these labels.
    for (const DiagnosticRow& row : diagnosticRows()) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(1);
        entry->addWidget(text(row.label, DesignFonts::system(10, QFont::Medium), Palette::textSecondary()));
        auto* value = new QLabel(row.value);
        value->setObjectName(QStringLiteral("diagnostic-") + row.label);
        value->setFont(DesignFonts::monospaced(11));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        QPalette colours = value->palette();
        // A plain QLabel takes its colour from its palette, so the colour is resolved once here,
        // while the painted buttons resolve theirs at each paint.
        colours.setColor(QPalette::WindowText, Palette::textPrimary().resolve(this));
        value->setPalette(colours);
        entry->addWidget(value);
        rowsLayout->addLayout(entry);
    }
    rowsLayout->addStretch(1);
    // The scroll area takes ownership of the rows. It is given them after their layout is in
    // place, as Qt requires for the content to show.
    scroll->setWidget(rows);
    rightStack->addWidget(scroll, 1);

    const QFont linkFont = DesignFonts::system(11);
    const QString linkText = QStringLiteral("Review & edit before sending");
    auto* review = new PaintedButton(
        QSize(static_cast<int>(std::ceil(QFontMetricsF(linkFont).horizontalAdvance(linkText) + 24)),
              static_cast<int>(std::ceil(QFontMetricsF(linkFont).height() + 24))),
        [linkFont, linkText](QPainter& painter, const QRectF& bounds, const QWidget* b) {
            painter.setFont(linkFont);
            painter.setPen(Palette::accent().resolve(b));
            painter.drawText(bounds.adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignVCenter, linkText);
        });
    // Nothing but the message leaves the machine, so reviewing means going
    // back to the message itself.
    connect(review, &QAbstractButton::clicked, this, [this] { editor_->setFocus(); });
    rightStack->addWidget(review, 0, Qt::AlignLeft);
    columns->addWidget(right);
    return page;
}

// Built up front and kept hidden until a send succeeds. It stores only the title, whose text comes
// from refresh(); the rest does not change after this call.
QWidget* FeedbackView::buildThanks() {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
    auto* card = new RoundedPanel(Palette::surface(), 14);
    card->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    card->setFixedWidth(kThanksWidth);
    addShadow(card);
    outer->addWidget(card, 0, Qt::AlignCenter);

    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(48, 48, 48, 48);
    stack->setSpacing(20);

    // A radius of 28 is half of the 56-pixel side, so the badge is a circle.
    auto* badge = new RoundedPanel(Palette::accentSoft(), 28);
    badge->setCapsule(true);
    badge->setFixedSize(56, 56);
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(new SymbolView("checkmark", 22, Palette::accent(), nullptr, QFont::DemiBold), 0, Qt::AlignCenter);
    stack->addWidget(badge, 0, Qt::AlignHCenter);

    auto* words = new QVBoxLayout;
    words->setSpacing(8);
    thanksTitle_ = text(QString(), DesignFonts::system(22, QFont::DemiBold), Palette::textPrimary());
    thanksTitle_->setObjectName(QStringLiteral("feedback-thanks-title"));
    words->addWidget(thanksTitle_, 0, Qt::AlignHCenter);
    auto* note = new QLabel(
        QStringLiteral("We read every submission. If you left an email, we'll reply within a day or two."));
    note->setFont(DesignFonts::system(13));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    QPalette colours = note->palette();
    colours.setColor(QPalette::WindowText, Palette::textSecondary().resolve(this));
    note->setPalette(colours);
    words->addWidget(note);
    stack->addLayout(words);

    auto* chip = new RoundedPanel(Palette::fill(), 6);
    chip->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(12, 5, 12, 5);
    // Copies the id, which is why the constructor sets it before calling this.
    auto* reference = text(referenceID_, DesignFonts::monospaced(11), Palette::textPrimary());
    reference->setObjectName(QStringLiteral("feedback-reference"));
    chipLayout->addWidget(reference);
    stack->addWidget(chip, 0, Qt::AlignHCenter);

    stack->addWidget(text(QStringLiteral("Ctrl+Alt+F to send another anytime"), DesignFonts::system(11),
                          Palette::textTertiary()),
                     0, Qt::AlignHCenter);

    auto* back = new QPushButton(QStringLiteral("Back to app"));
    back->setObjectName(QStringLiteral("feedback-back"));
    ButtonStyle::apply(back, ButtonStyle::Variant::primary);
    connect(back, &QPushButton::clicked, this, [this] {
        if (env_.manager) env_.manager->setShowing(false);
    });
    stack->addWidget(back, 0, Qt::AlignHCenter);
    return page;
}

void FeedbackView::setFeedbackType(FeedbackType type) {
    feedbackType_ = type;
    refresh();
}

// The limit check, the cut and the counter in refresh() use the same GraphemeText helpers, so they
// agree on what one character is. A text of 4005 characters keeps its first 4000; one of exactly
// 4000 is left alone.
void FeedbackView::setMessage(const QString& message) {
    message_ = GraphemeText::count(message) > kMaxMessageLength ? GraphemeText::prefix(message, kMaxMessageLength)
                                                                 : message;
    // Normal typing leaves the editor equal to message_, so nothing is written back and the cursor
    // and undo history survive. After a cut, or a call from code, the text is replaced. That
    // resets the cursor, hence the move to the end.
    if (editor_ && editor_->toPlainText() != message_) {
        applyingEdit_ = true;
        editor_->setPlainText(message_);
        editor_->moveCursor(QTextCursor::End);
        applyingEdit_ = false;
    }
    refresh();
}

bool FeedbackView::canSend() const { return !isSending_ && !GraphemeText::trimSpacesAndTabs(message_).isEmpty(); }

// The order here is the display order, and each label also becomes part of its value widget's
// object name. A model that was not stored shows as "whisper-tiny", a missing email as a dash.
std::vector<FeedbackView::DiagnosticRow> FeedbackView::diagnosticRows() const {
    const std::string model = env_.defaults->stringValue("whisperModel").value_or("whisper-tiny");
    const std::optional<std::string> email = env_.defaults->stringValue("analyticsUserEmail");
    return {
        {QStringLiteral("App version"), QStringLiteral("Tandro 1.0.0 (build 1)")},
        {QStringLiteral("Channel"), QStringLiteral("Production")},
        {QStringLiteral("OS version"), QString::fromStdString(operatingSystemVersion()) + QStringLiteral(" · ") +
                                           QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("Locale"), QLocale::system().name()},
        {QStringLiteral("Timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("Whisper model"), QString::fromStdString(model)},
        {QStringLiteral("Account email"), email ? QString::fromStdString(*email) : QStringLiteral("\u2014")},
        {QStringLiteral("Reference ID"), referenceID_},
    };
}

void FeedbackView::submit() {
    if (!canSend()) return;
    // Set before refresh(), so the button is disabled and shows the ring at once, and a second
    // call returns at the check above. Clearing the old error hides it while the new attempt runs.
    isSending_ = true;
    errorMessage_.reset();
    refresh();

    const std::string deviceId = env_.defaults->stringValue("analyticsUserId").value_or("unknown");
    // The text is fixed at this point. The editor stays usable during the send, but edits made
    // then are not part of this request.
    HttpRequest request = submissionRequest(env_.backendBase, deviceId, feedbackType_, message_);
    // Only the status counts; an answer longer than any acknowledgement is not read.
    request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
    request.deadline = request.timeout;  // also for an answer that trickles in
    // Copied to a local so that the task captures the client and the request but not the view. The
    // client must outlive the task.
    HttpClient* http = env_.http;
    runNetworkRequest([http, request = std::move(request)]() -> SendOutcome {
        // Exceptions become an outcome with status 0, so the continuation handles failures as
        // ordinary values. HttpError is caught first because its kind separates a certificate
        // failure from other missing answers.
        try {
            return {http->send(request).status, false};
        } catch (const HttpError& error) {
            return {0, error.kind() == HttpError::Kind::certificate};  // no answer at all
        } catch (const std::exception&) {
            return {0, false};
        }
    }).then(this, [this](SendOutcome outcome) {
        // Changes members and widgets without a lock, so this has to run on the GUI thread; the
        // view is passed to then() as the context for it.
        const int status = outcome.status;
        // Recorded when a send has ended, whether it worked or not, so presses that submit()
        // turned away are not counted.
        if (env_.trackClick) env_.trackClick("feedback", "btn-send");
        isSending_ = false;
        // Only 200 counts as accepted; a 204 would end in the last branch as "the server answered
        // 204". The certificate test comes before the test for 0 because both cases carry status
        // 0. message_ is left alone in every branch, which is what the error texts promise.
        if (status == 200) {
            isSent_ = true;
        } else if (outcome.unverifiedCertificate) {
            // Not the connection: the clock, or a network that intercepts TLS.
            errorMessage_ = QStringLiteral("Not sent: ") +
                            QString::fromStdString(certificateFailureText("the feedback service")) +
                            QStringLiteral(". Your message is kept.");
        } else if (status == 0) {
            errorMessage_ = QStringLiteral("Not sent: no connection. Your message is kept.");
        } else {
            errorMessage_ = QStringLiteral("Not sent: the server answered %1. Your message is kept.").arg(status);
        }
        // The widgets are updated before the signal, so a listener finds the view in its final
        // state. The signal is the last step, and no member is used after it.
        refresh();
        emit submissionFinished(isSent_);
    });
}

void FeedbackView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Counts one page view per show event rather than per view, so showing the same sheet again
    // counts again.
    if (env_.trackPageView) env_.trackPageView("feedback");
}

// Brings the widgets into line with the members and changes no state itself, so it can be called
// at any time once both pages exist. Code that changes a member shown here must call it
// afterwards.
void FeedbackView::refresh() {
    const int count = GraphemeText::count(message_);
    counter_->setText(counterText(count));
    // The limit itself is included: 3800 is still grey, 3801 is red.
    counter_->setColor(count >= kCounterRedFrom ? Palette::red() : Palette::textTertiary());
    error_->setText(errorMessage_.value_or(QString()));
    // A hidden widget leaves the layout, so without an error there is no empty line and no extra
    // spacing in the column.
    error_->setVisible(errorMessage_.has_value());
    send_->setEnabled(canSend());
    // setEnabled() alone is not enough, because the look can change while the enabled state does
    // not. If the message is emptied during a send, the button stays disabled but its background
    // must become paler.
    send_->update();
    for (PaintedButton* button : kindButtons_) button->update();
    // The name is read again at each refresh, so the greeting uses the one stored when the
    // thank-you screen appears. Without a name it reads "Thanks, there."
    thanksTitle_->setText(QStringLiteral("Thanks, ") +
                          greetingName(env_.defaults->stringValue("analyticsUserName")) + QStringLiteral("."));
    // One screen at a time; the hidden one takes no room.
    form_->setVisible(!isSent_);
    thanks_->setVisible(isSent_);
}

}  // namespace tandro

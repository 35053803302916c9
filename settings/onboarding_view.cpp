/*
 * Builds a fixed-size, two-page window and keeps it in step with an OnboardingFlow, which holds
 * the current page and the permission state. The buttons call into the flow; its changed signal, a
 * new trigger key in the defaults and the end of the constructor all lead to refresh(). That
 * method compares the flow with the shown... fields and replaces the page only when they differ.
 * The page builders in the unnamed namespace are plain functions that get their state as arguments
 * and keep no link to the flow. Showing the view starts a permission check, and hiding it stops
 * the flow.
 */
#include "settings/onboarding_view.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_resources.h"
#include "core/design/design_text.h"
#include "core/design/keycap_illustration.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "core/design/symbol_table.h"
#include "core/design/symbol_view.h"
#include "dictation/trigger_key_text.h"
#include "platform/defaults/user_defaults.h"
#include "settings/privacy_texts.h"
#include "settings/settings_controls.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

namespace {

// "accessibility" in the Material icon font.
constexpr char16_t kAccessibilityGlyph = 0xe84e;

// The two capsules of the page indicator.
class PageIndicator : public QWidget {
public:
    // The width is the same on both pages: one long capsule of 18, a gap of 6 and a short one of 6
    // make 30. The flow is held by reference, so it must exist before the indicator; the view
    // creates it first and owns both.
    explicit PageIndicator(const OnboardingFlow& flow) : flow_(flow) {
        setFixedSize(18 + 6 + 6, 6);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // Reads the page from the flow at paint time and keeps no copy, so a change of page needs a
    // call to update(). On page 0 the capsules cover 0 to 18 and 24 to 30; on page 1 they cover 0
    // to 6 and 12 to 30.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        qreal x = 0;
        for (int i = 0; i < 2; ++i) {
            const qreal width = i == flow_.step() ? 18 : 6;
            // Orange marks the current page, faded orange a page already passed and the border
            // colour one still to come. On page 1 the first capsule is therefore orange at 35
            // percent.
            DesignColor fill = i == flow_.step() ? Palette::orange()
                               : i < flow_.step() ? DesignColor(Palette::orange()).withOpacity(0.35)
                                                  : Palette::border();
            painter.fillPath(ContinuousShape::capsule(QRectF(x, 0, width, 6)), fill.resolve(this));
            x += width + 6;
        }
    }

private:
    const OnboardingFlow& flow_;
};

// Takes markup, not plain text: a caller must escape any part that could hold angle brackets or
// ampersands, as serifRun() does. The label comes back without a parent, and the layout it is
// added to takes it over.
QLabel* richTitle(const QString& html) {
    auto* label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    QFont font = DesignFonts::system(27, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    label->setFont(font);
    // A QPalette holds concrete colours, so the design colour is resolved for the current
    // appearance here, when the page is built.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textPrimary().resolve(AppearanceCenter::shared().appearance()));
    label->setPalette(palette);
    return label;
}

// Makes a fragment for richTitle(). Only the text is escaped, so the tags of the span around it
// still act as markup.
QString serifRun(const QString& text) {
    return QStringLiteral("<span style=\"font-family:'DejaVu Serif',serif; font-weight:400; font-style:italic;\">") +
           text.toHtmlEscaped() + QStringLiteral("</span>");
}

// Returns a page without a parent; refresh() adds it to the holder's layout, which makes it a
// child. The key name is written into the texts, so a new key needs a new page.
QWidget* makeWelcomeStep(const QString& keyName) {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("welcome-step"));
    auto* stack = new QVBoxLayout(step);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(richTitle(QStringLiteral("Voice type, record, transcribe, ") + serifRun(QStringLiteral("summarize")) +
                                 QStringLiteral(" in 1 click!")));
    heading->addWidget(new DesignText(PrivacyTexts::audioStays(), DesignFonts::system(15, QFont::DemiBold),
                                      Palette::orange()));
    stack->addLayout(heading);
    stack->addWidget(makeDesignLabel(PrivacyTexts::meetingJourney(), DesignFonts::system(13), Palette::textSecondary()));
    auto* features = new QHBoxLayout;
    features->setSpacing(10);
    struct Feature {
        const char* symbol;
        const char* title;
        const char* detail;
    };
    static constexpr Feature table[] = {{"keyboard", "Dictate", "Hold %1 anywhere"},
                                        {"mic", "Audio", "Full-fidelity .m4a"},
                                        {"waveform", "Transcript", "On-device Whisper"},
                                        {"sparkles", "Summary", "Structured, editable"}};
    for (const Feature& feature : table) {
        auto* card = new RoundedPanel(Palette::surfaceRaised(), 8);
        card->setBorder(Palette::border(), 1, RoundedPanel::OutlineCorners::sameRadius);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(4);
        auto* symbol = new SymbolView(feature.symbol, 16, Palette::orange());
        column->addWidget(symbol);
        column->addSpacing(2);
        column->addWidget(new DesignText(QString::fromUtf8(feature.title), DesignFonts::system(12.5, QFont::DemiBold),
                                         Palette::textPrimary()));
        // replace() leaves the details without a %1 as they are, where arg() would warn about a
        // missing marker. With the key name "Right Ctrl" the first card reads "Hold Right Ctrl
        // anywhere".
        column->addWidget(makeDesignLabel(QString::fromUtf8(feature.detail).replace(QStringLiteral("%1"), keyName),
                                          DesignFonts::system(11), Palette::textSecondary()));
        features->addWidget(card, 1);
    }
    stack->addLayout(features);
    stack->addStretch(1);
    return step;
}

// modelReady matters only when isGranted is true: it chooses between "ready to use" and the notice
// that the speech model is still to be downloaded. Without access the card explains how to turn it
// on, whatever the state of the model.
QWidget* makeAccessibilityStep(bool isGranted, bool modelReady, const QString& keyName) {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("accessibility-step"));
    auto* stack = new QVBoxLayout(step);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    // The eyebrow: monospaced, upper case, widely tracked.
    auto* eyebrow = new DesignText(QStringLiteral("ACCESSIBILITY"), DesignFonts::monospaced(10.5, QFont::Bold),
                                   Palette::orange());
    eyebrow->setTracking(2.2);
    heading->addWidget(eyebrow);
    heading->addWidget(richTitle(QStringLiteral("Enable ") + serifRun(QStringLiteral("voice dictation."))));
    heading->addWidget(makeDesignLabel(
        QStringLiteral("Tandro types what you dictate into other apps through the desktop's accessibility bus. "
                       "Meeting recording works without it."),
        DesignFonts::system(13), Palette::textSecondary()));
    stack->addLayout(heading);

    auto* card = new RoundedPanel(Palette::orangeSoft(), 10);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 16, 16, 16);
    cardRow->setSpacing(14);
    // The granted state draws a check mark, so the table is asked only while access is missing.
    // The answer then decides between the table's symbol and the icon font.
    if (isGranted || SymbolTable::glyph("accessibility")) {
        cardRow->addWidget(new SymbolView(isGranted ? "checkmark.circle.fill" : "accessibility", 36,
                                           isGranted ? Palette::green() : Palette::orange()),
                           0, Qt::AlignVCenter);
    } else {
        // The shared symbol table has no accessibility figure: the icon font's own glyph.
        cardRow->addWidget(makeDesignLabel(QString(QChar(kAccessibilityGlyph)), DesignFonts::symbol(36),
                                           Palette::orange()),
                           0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* statusTitle = new DesignText(isGranted ? QStringLiteral("Access granted") : QStringLiteral("Two ways to enable"),
                                       DesignFonts::system(13, QFont::DemiBold),
                                       isGranted ? Palette::green() : Palette::textPrimary());
    // OnboardingView::statusTitle() finds the title by this name. The welcome page has no such
    // child, which is why that method returns an empty string there; the two names must be changed
    // together.
    statusTitle->setObjectName(QStringLiteral("status-title"));
    texts->addWidget(statusTitle);
    texts->addWidget(makeDesignLabel(
        isGranted ? (modelReady ? QStringLiteral("Voice dictation is ready to use.")
                                : QStringLiteral("Voice dictation is set up. Its speech model is not on this computer "
                                                 "yet: it downloads the first time you dictate."))
                  : QStringLiteral("Click \"Open Settings\" and turn on assistive technologies in the desktop's "
                                   "accessibility settings. Or install at-spi2-core, which runs the accessibility "
                                   "bus, and log in again."),
        DesignFonts::system(12), Palette::textSecondary()));
    cardRow->addLayout(texts, 1);
    stack->addWidget(card);

    auto* tips = new QVBoxLayout;
    tips->setSpacing(8);
    struct Tip {
        const char* symbol;
        const char* text;
    };
    // A null text stands for the audio tip: PrivacyTexts builds it at run time as a QString, so it
    // cannot sit in this constexpr table.
    static constexpr Tip table[] = {{"keyboard", "Double %1 tap to toggle dictation on/off"},
                                    {"mic.fill", "Hold %1 and speak \u2014 text appears where your cursor is"},
                                    {"lock.shield", nullptr}};
    for (const Tip& tip : table) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* symbol = new SymbolView(tip.symbol, 12, Palette::orange(), nullptr, QFont::Medium);
        // One fixed width for the symbols makes the tips start at the same x, however wide each
        // glyph is.
        symbol->setFixedWidth(16);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        // Wrapped, so a long key name moves the end of a tip to a second line instead of cutting it.
        const QString text = tip.text ? QString::fromUtf8(tip.text).replace(QStringLiteral("%1"), keyName)
                                      : PrivacyTexts::audioTip();
        row->addWidget(makeDesignLabel(text, DesignFonts::system(13), Palette::textSecondary()), 1);
        tips->addLayout(row);
    }
    stack->addLayout(tips);
    stack->addStretch(1);
    return step;
}

}  // namespace

// defaults_ is declared before flow_ and so is set first. It has to be, because the dependencies
// are then moved into the flow. Dependencies without defaults fall back to the standard ones. The
// flow is a child of the view, so the raw pointer needs no delete.
OnboardingView::OnboardingView(std::function<void()> onComplete, OnboardingFlow::Dependencies dependencies,
                               QWidget* parent)
    : QWidget(parent),
      defaults_(dependencies.defaults ? dependencies.defaults : &UserDefaults::standard()),
      flow_(new OnboardingFlow(std::move(dependencies), std::move(onComplete), this)) {
    setFixedSize(kSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(28);
    indicator_ = new PageIndicator(*flow_);
    column->addWidget(indicator_, 0, Qt::AlignHCenter);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(36, 32, 36, 0);
    main->setSpacing(0);
    // A lasting frame for the current page, so that refresh() can swap the page without touching
    // the rest of the layout. Of the 700 in width, two margins of 36, the picture's 230 and the
    // spacing of 8 leave at most 390 for it.
    stepHolder_ = new QWidget;
    stepHolder_->setMaximumWidth(400);
    auto* holderLayout = new QVBoxLayout(stepHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    main->addWidget(stepHolder_, 1, Qt::AlignTop | Qt::AlignLeft);
    main->addSpacing(8);
    main->addStretch(0);
    illustration_ = new QLabel;
    illustration_->setFixedWidth(230);
    illustration_->setAttribute(Qt::WA_TransparentForMouseEvents);
    illustration_->setContentsMargins(0, 8, 0, 0);
    main->addWidget(illustration_, 0, Qt::AlignTop);
    column->addLayout(main, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(36, 0, 36, 24);
    back_ = SettingsControls::ghostButton(QStringLiteral("Back"));
    back_->setObjectName(QStringLiteral("onboarding-back"));
    connect(back_, &QPushButton::clicked, flow_, &OnboardingFlow::goBack);
    bottom->addWidget(back_);
    bottom->addStretch(1);
    // Created without a title, because the title depends on the flow's state and refresh() sets
    // it.
    primary_ = SettingsControls::primaryButton(QString());
    primary_->setObjectName(QStringLiteral("onboarding-primary"));
    connect(primary_, &QPushButton::clicked, flow_, &OnboardingFlow::primaryAction);
    bottom->addWidget(primary_);
    column->addLayout(bottom);

    // Both buttons act on the flow alone; the view follows through this signal.
    connect(flow_, &OnboardingFlow::changed, this, &OnboardingView::refresh);
    // A key chosen in Settings meanwhile is named at once.
    connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        // The signal names the value that changed, and the trigger key is the one setting
        // refresh() reads from the defaults.
        if (key == QLatin1String(kTriggerKeyDefaultsKey)) refresh();
    });
    // Tells the flow when the user comes back to the application, for instance from the desktop's
    // accessibility settings. The application object outlives the view, so passing the view as
    // context is what ends this connection in time.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) flow_->applicationActivated();
    });
    // Has to come last, since it uses the holder, the picture, both buttons and the indicator.
    // shownStep_ starts at -1, which matches neither page, so this first call builds the page and
    // the picture.
    refresh();
}

void OnboardingView::refresh() {
    const int step = flow_->step();
    const QString keyName = chosenTriggerKeyName(*defaults_);
    // A change of permission matters only on page 1, as the welcome page shows nothing of it. If
    // access is granted while page 0 is up, nothing is rebuilt; moving on to page 1 then builds
    // that page with the current state.
    if (step != shownStep_ || keyName != shownKeyName_ || (step == 1 && flow_->axGranted() != shownGranted_)) {
        // Hiding takes the old page out of the layout's arrangement at once, while deleteLater()
        // keeps the object alive until control is back in the event loop. Without hide() both
        // pages could show in the holder for a moment.
        if (step_) {
            step_->hide();
            step_->deleteLater();
        }
        step_ = step == 0 ? makeWelcomeStep(keyName) : makeAccessibilityStep(flow_->axGranted(), flow_->speechModelReady(), keyName);
        stepHolder_->layout()->addWidget(step_);
        // The picture depends on the page and the key name alone, so a newly granted permission
        // replaces the page without rendering the picture again.
        if (step != shownStep_ || keyName != shownKeyName_) {
            const QString name = step == 0 ? QStringLiteral("ob-welcome") : QStringLiteral("ob-accessibility");
            const QSize own = DesignResources::imageSize(name);
            // Keeps the drawing's proportions at the label's width of 230: an image of 460 by 600
            // gives 230 * 600 / 460 = 300. An invalid size or a zero width falls back to a square,
            // which also avoids a division by zero.
            const int height = own.isValid() && own.width() > 0 ? 230 * own.height() / own.width() : 230;
            const qreal ratio = devicePixelRatioF();
            // The accessibility drawing's key cap names the chosen trigger key.
            QImage image = step == 0 ? DesignResources::image(name, QSize(230, height), ratio)
                                     : KeycapIllustration::render(keyName, QSize(230, height), ratio);
            illustration_->setPixmap(QPixmap::fromImage(image));
        }
        // These three values describe what is on screen and are what the next call compares with.
        // A value left out here would make its test above succeed again and rebuild the page each
        // time.
        shownStep_ = step;
        shownGranted_ = flow_->axGranted();
        shownKeyName_ = keyName;
    }
    // Done on each call, even when the page stays: the button's title comes from the flow and can
    // change while the page does not, and the indicator has no signal of its own to repaint on.
    back_->setVisible(step >= 1);
    primary_->setText(flow_->primaryButtonTitle());
    indicator_->update();
}

// Searches the current page instead of keeping a pointer to the title, which would dangle once
// refresh() replaces the page.
QString OnboardingView::statusTitle() const {
    auto* title = step_ ? step_->findChild<DesignText*>(QStringLiteral("status-title")) : nullptr;
    return title ? title->text() : QString();
}

// Asks the flow at each showing, not just the first, so a permission changed while the view was
// hidden is looked at again.
void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    flow_->checkPermissions();
}

// The counterpart of showEvent(): a hidden view does not leave the flow running.
void OnboardingView::hideEvent(QHideEvent* event) {
    flow_->stop();
    QWidget::hideEvent(event);
}

// The colour is resolved at each painting, so it fits the widget's appearance at that moment.
void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::background().resolve(this));
}

}  // namespace tandro

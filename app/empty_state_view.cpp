/*
 * Lays out the start page as one centred column and paints its background, record button, cards
 * and key cap by hand. Texts that depend on hasRecordings are fixed in the constructor, so a
 * change needs a new view. The trigger key hint and the storage note are live: each is filled once
 * during construction and again when the user defaults report a change of its key. Clicks on the
 * record button and the dictation card are passed to the two callbacks given by the owner.
 */
#include "app/empty_state_view.h"

#include "core/file_storage_service.h"

#include "dictation/trigger_key_text.h"
#include "platform/defaults/user_defaults.h"
#include "core/design/design_fonts.h"
#include "core/design/keycap_illustration.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"
#include "core/design/tandro_lockup_view.h"
#include "settings/privacy_texts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tandro {

namespace {

// The large red record button: a dashed ring, a glowing disc and a white dot.
class RecordDisc : public QAbstractButton {
public:
    explicit RecordDisc(QWidget* parent) : QAbstractButton(parent) {
        // The ring, radius 64 around (70, 70), leaves 6 free at the top and sides; the 6 of extra
        // height go to the shadow, which sits lower.
        setFixedSize(140, 146);
        setCursor(Qt::PointingHandCursor);
        // The button has no text, so assistive tools need this name.
        setAccessibleName(QStringLiteral("Record"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, 70);
        const QColor red = Palette::red().resolve(this);
        QColor ring = red;
        ring.setAlphaF(0.5);
        QPen pen(ring, 1.5, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths are counted in pen widths: dividing by 1.5 gives dashes of 4 and gaps of 3.
        // The flat cap keeps the dashes from growing into the gaps.
        pen.setDashPattern({4 / 1.5, 3 / 1.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half the pen width comes off the radius, so the stroke's outer edge lies at 64.
        p.drawEllipse(c, 64 - 0.75, 64 - 0.75);
        // The disc's soft shadow, 8 below.
        QRadialGradient shadow(c + QPointF(0, 8), 54 + 18);
        QColor s = red;
        s.setAlphaF(0.4);
        // 54 / 72 * 0.8 is 0.6, so the shadow keeps its full strength out to radius 43.2 and then
        // fades to nothing at 72.
        shadow.setColorAt(54.0 / 72.0 * 0.8, s);
        s.setAlpha(0);
        shadow.setColorAt(1.0, s);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawEllipse(c + QPointF(0, 8), 72, 72);
        // Painted after the shadow, so that only the part of it beyond the disc's edge shows; the
        // white dot comes last.
        p.setBrush(red);
        p.drawEllipse(c, 54, 54);
        p.setBrush(Qt::white);
        p.drawEllipse(c, 19, 19);
    }
};

// A rounded card: padding 14, raised surface, outlined.
class Card : public QAbstractButton {
public:
    // The symbol pointer is kept, not copied, so the string must outlive the card; the callers
    // below pass literals. dictation marks the one card that acts on a click and gives it the hand
    // cursor, accent outline and chevron.
    Card(const char* symbol, const QString& title, const QString& subtitle, bool dictation, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), title_(title), subtitle_(subtitle), dictation_(dictation) {
        // paintEvent draws title_ itself; the button text serves as the card's accessible name.
        setText(title);
        setMinimumHeight(86);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (dictation) setCursor(Qt::PointingHandCursor);
    }
    // The fixed vertical policy takes the height from here, while the width may grow. Four cards
    // of 140 with three gaps of 12 make 596, which fits the row's range of 480 to 640.
    QSize sizeHint() const override { return {140, 86}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so the outline, 1 wide, covers whole pixels and is not cut off
        // at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(Palette::surfaceRaised().resolve(this));
        QColor outline = dictation_ ? Palette::accent().resolve(this) : Palette::border().resolve(this);
        if (dictation_) outline.setAlphaF(0.4);
        p.setPen(QPen(outline, 1));
        p.drawRoundedRect(r, 8, 8);
        const QRectF inner = QRectF(rect()).adjusted(14, 14, -14, -14);
        SymbolPainter::paint(p, QRectF(inner.left(), inner.top(), 22, 22), symbol_, 16,
                             Palette::accent().resolve(this));
        if (dictation_) {
            SymbolPainter::paint(p, QRectF(inner.right() - 12, inner.top() + 5, 12, 12), "chevron.right", 9,
                                 Palette::textTertiary().resolve(this), QFont::DemiBold);
        }
        p.setPen(Palette::textPrimary().resolve(this));
        p.setFont(DesignFonts::system(12.5, QFont::DemiBold));
        // The rows are stacked by fixed offsets: the symbol takes 0 to 22, the title 26 to 44, and
        // the subtitle starts at 44. A larger font needs new offsets here and a new card height.
        p.drawText(QRectF(inner.left(), inner.top() + 26, inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   title_);
        p.setPen(Palette::textSecondary().resolve(this));
        p.setFont(DesignFonts::system(11));
        p.drawText(QRectF(inner.left(), inner.top() + 44, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                   subtitle_);
    }

private:
    const char* symbol_;
    QString title_;
    QString subtitle_;
    bool dictation_;
};

// The key cap of the start-recording shortcut, as the desktop writes it ("Ctrl+R").
class KeyCap : public QWidget {
public:
    // The size is measured once, from this class's own sizeHint, and does not follow later
    // changes.
    explicit KeyCap(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }
    QSize sizeHint() const override {
        const QFontMetricsF m(DesignFonts::monospaced(11));
        // The cast drops the fraction, and the extra 1 makes up for it: text 38.6 wide gives 53.6,
        // cut to 53, still more than the 52.6 needed with padding.
        return QSize(static_cast<int>(m.horizontalAdvance(text()) + 14 + 1), static_cast<int>(m.height() + 4));
    }
    // Used for both measuring and painting, so the cap always fits the text it shows.
    static QString text() { return QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Palette::fill().resolve(this));
        p.setPen(QPen(Palette::border().resolve(this), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(Palette::textPrimary().resolve(this));
        p.setFont(DesignFonts::monospaced(11));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

DesignText* text(const QString& s, QFont font, DesignColor color, QWidget* parent) {
    return new DesignText(s, std::move(font), std::move(color), parent);
}

}  // namespace

// These three functions hold the wording for a library with recordings and for an empty one; the
// constructor upper-cases the eyebrow and the cards header itself.
QString EmptyStateView::eyebrowText(bool has) {
    return has ? QStringLiteral("Welcome back") : QStringLiteral("You're all set");
}
QString EmptyStateView::titleText(bool has) {
    return has ? QStringLiteral("Start a new recording") : QStringLiteral("Record your first meeting");
}
QString EmptyStateView::cardsHeaderText(bool has) {
    return has ? QStringLiteral("Or pick a past recording from the left") : QStringLiteral("Each meeting becomes three files");
}

// defaults_ is never null after this line, and the object behind it must outlive the view, which
// reads it again on later changes. Both callbacks may be empty.
EmptyStateView::EmptyStateView(bool hasRecordings, std::function<void()> onRecord,
                               std::function<void()> onDictationTap, UserDefaults* defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults ? defaults : &UserDefaults::standard()), hasRecordings_(hasRecordings) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(28);
    // Pairs with the stretch at the end of the constructor; together they centre the column
    // vertically.
    column->addStretch(1);

    auto* greeting = new QVBoxLayout;
    greeting->setSpacing(8);
    greeting->addWidget(new TandroLockupView(26, 17, this), 0, Qt::AlignHCenter);
    eyebrow_ = text(eyebrowText(hasRecordings).toUpper(), DesignFonts::system(11, QFont::DemiBold),
                    Palette::textSecondary(), this);
    eyebrow_->setTracking(0.6);
    greeting->addWidget(eyebrow_, 0, Qt::AlignHCenter);
    column->addLayout(greeting);

    title_ = text(titleText(hasRecordings), DesignFonts::system(28, QFont::DemiBold), Palette::textPrimary(), this);
    title_->setTracking(-0.5);
    column->addWidget(title_, 0, Qt::AlignHCenter);

    // The action row: dictation hint | divider | record column.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(0);
    auto* hint = new QVBoxLayout;
    hint->setSpacing(12);
    keycapPicture_ = new QLabel(this);
    keycapPicture_->setAlignment(Qt::AlignCenter);
    hint->addWidget(keycapPicture_, 0, Qt::AlignHCenter);
    dictationHint_ = text(QString(), DesignFonts::system(13), Palette::textSecondary(), this);
    hint->addWidget(dictationHint_, 0, Qt::AlignHCenter);
    // Fills both widgets made above, so it cannot run before they exist.
    showTriggerKey();
    // The signal reports changes of other keys too; the filter avoids drawing the key cap again
    // for those.
    connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kTriggerKeyDefaultsKey)) showTriggerKey();
    });
    hint->addStretch(1);
    // The record column gets the same stretch, which keeps the divider between two equally growing
    // halves.
    actions->addLayout(hint, 1);
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 100);
    // A plain QWidget does not paint its palette's window colour unless this is on; the divider
    // would be invisible.
    divider->setAutoFillBackground(true);
    QPalette dividerColors = divider->palette();
    dividerColors.setColor(QPalette::Window, Palette::border().resolve(this));
    divider->setPalette(dividerColors);
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 16, 0, 0);
    dividerBox->addWidget(divider);
    dividerBox->addStretch(1);
    actions->addLayout(dividerBox);
    auto* record = new QVBoxLayout;
    record->setSpacing(12);
    recordButton_ = new RecordDisc(this);
    // Calling an empty std::function throws, so it is tested at the click. The dictation card does
    // the same.
    connect(recordButton_, &QAbstractButton::clicked, this, [onRecord] {
        if (onRecord) onRecord();
    });
    record->addWidget(recordButton_, 0, Qt::AlignHCenter);
    auto* shortcut = new QHBoxLayout;
    shortcut->setSpacing(8);
    shortcut->addStretch(1);
    shortcut->addWidget(text(QStringLiteral("Click to record \u00B7 or press"), DesignFonts::system(13), Palette::textSecondary(), this));
    // Only a picture of the shortcut; this view does not handle the key press.
    shortcut->addWidget(new KeyCap(this));
    shortcut->addStretch(1);
    record->addLayout(shortcut);
    record->addStretch(1);
    actions->addLayout(record, 1);
    column->addLayout(actions);

    // The cards.
    auto* cards = new QVBoxLayout;
    cards->setSpacing(10);
    cardsHeader_ = text(cardsHeaderText(hasRecordings).toUpper(), DesignFonts::system(11, QFont::DemiBold),
                        Palette::textSecondary(), this);
    cardsHeader_->setTracking(0.5);
    cards->addWidget(cardsHeader_, 0, Qt::AlignHCenter);
    // The cards sit in a host widget because the width limits apply to the row as a whole. At the
    // maximum of 640 each card is (640 - 36) / 4 = 151 wide.
    auto* rowHost = new QWidget(this);
    rowHost->setMaximumWidth(640);
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    dictationCard_ = new Card("keyboard", QStringLiteral("Dictate"), QStringLiteral("View history"), true, rowHost);
    connect(dictationCard_, &QAbstractButton::clicked, this, [onDictationTap] {
        if (onDictationTap) onDictationTap();
    });
    row->addWidget(dictationCard_, 1);
    row->addWidget(new Card("mic", QStringLiteral("Audio"), QStringLiteral("Full-fidelity .m4a"), false, rowHost), 1);
    row->addWidget(new Card("waveform", QStringLiteral("Transcript"), QStringLiteral("On-device Whisper"), false, rowHost), 1);
    row->addWidget(new Card("sparkles", QStringLiteral("Summary"), QStringLiteral("Structured, editable"), false, rowHost), 1);
    // The other three cards are buttons only for their drawing and have no click handler, so Tab
    // passes over them. The search covers rowHost alone and leaves the record button's focus as it
    // is.
    for (QAbstractButton* card : rowHost->findChildren<QAbstractButton*>()) {
        if (card != dictationCard_) card->setFocusPolicy(Qt::NoFocus);
    }
    cards->addWidget(rowHost, 0, Qt::AlignHCenter);
    rowHost->setMinimumWidth(480);
    column->addLayout(cards);

    auto* note = new QHBoxLayout;
    note->setSpacing(6);
    note->addStretch(1);
    auto* lock = new QLabel(this);
    lock->setPixmap(SymbolPainter::pixmap("lock.fill", 10, Palette::green().resolve(this)));
    note->addWidget(lock);
    storageNote_ = text(QString(), DesignFonts::monospaced(11), Palette::textTertiary(), this);
    storageNote_->setObjectName(QStringLiteral("storage-note"));
    // Needs storageNote_, so it follows its creation; the connection below repeats it when another
    // folder is chosen.
    showStorageFolder();
    connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(FileStorageService::kMasterFolderBookmarkKey)) showStorageFolder();
    });
    note->addWidget(storageNote_);
    note->addStretch(1);
    column->addLayout(note);
    column->addStretch(1);
}

// Builds a storage service for each call, so the root folder is worked out from the defaults as
// they are now.
void EmptyStateView::showStorageFolder() {
    // The folder in use: the one chosen in Settings, else Documents/Tandro.
    const FileStorageService storage(*defaults_, FileStorageService::userDocumentsFolder());
    storageNote_->setText(PrivacyTexts::storageNote(storage.rootURL()));
}

// The picture and the sentence come from one reading of the defaults, so they cannot name
// different keys.
void EmptyStateView::showTriggerKey() {
    const QString key = chosenTriggerKeyName(*defaults_);
    keycapPicture_->setPixmap(QPixmap::fromImage(KeycapIllustration::render(key, QSize(128, 128), devicePixelRatioF())));
    dictationHint_->setText(QStringLiteral("Double-tap %1 to voice type").arg(key));
}

void EmptyStateView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface().resolve(this));
    // The glow is centred at 30 percent of the height: in an 820 x 600 view at (410, 180),
    // reaching 380 in every direction.
    QRadialGradient glow(QPointF(width() * 0.5, height() * 0.3), 380);
    QColor accent = Palette::accent().resolve(this);
    accent.setAlphaF(0.06);
    glow.setColorAt(0, accent);
    accent.setAlpha(0);
    // Beyond its radius a gradient continues with its last colour. Zero alpha there leaves the
    // surface unchanged, so the whole rectangle can be filled.
    glow.setColorAt(1, accent);
    p.fillRect(rect(), glow);
}

}  // namespace tandro

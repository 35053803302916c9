/*
 * Paints a filled circle with initials or, when there are none, a symbol. The name is read from
 * the defaults at each paint and not cached, so a change signal for its key needs only a repaint.
 */
#include "core/design/user_initials_view.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"
#include "platform/defaults/user_defaults.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tandro {

namespace {

// The first `count` user-perceived characters of `word`.
QString leadingCharacters(const QString& word, int count) {
    // Works on grapheme boundaries so a surrogate pair or a letter with combining marks is not
    // split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // A negative result means the word has ended, so a word shorter than the count is returned
        // whole.
        if (next < 0) break;
        end = static_cast<int>(next);
    }
    return word.left(end);
}

}  // namespace

// A null store selects the standard one. Only a reference is kept, so a store passed in must
// outlive the badge.
UserInitialsView::UserInitialsView(qreal size, UserDefaults* defaults, QWidget* parent)
    : QWidget(parent), size_(size), defaults_(defaults ? *defaults : UserDefaults::standard()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kNameKey)) update();
    });
}

QString UserInitialsView::initials(const QString& name) {
    const QStringList words = name.trimmed().split(QChar(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return {};
    if (words.size() == 1) return leadingCharacters(words.front(), 2).toUpper();
    // Middle words are skipped: "Ada King Lovelace" gives "AL", while the single word "Ada" gives
    // "AD" above.
    return (leadingCharacters(words.front(), 1) + leadingCharacters(words.back(), 1)).toUpper();
}

QString UserInitialsView::name() const {
    return QString::fromStdString(defaults_.stringValue(kNameKey).value_or(std::string{}));
}

QSize UserInitialsView::sizeHint() const {
    // Rounds up so a fractional badge fits: 20.5 gives a 21-pixel widget around a circle still
    // 20.5 across.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void UserInitialsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, size_, size_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::accent().resolve(this));
    painter.drawEllipse(circle);

    const QString text = initials();
    // Also reached when the stored name holds nothing but white space.
    if (text.isEmpty()) {
        QColor white(Qt::white);
        white.setAlphaF(0.85);
        SymbolPainter::paint(painter, circle, "person.fill", symbolFontSize(), white, QFont::Medium);
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(DesignFonts::system(initialsFontSize(), QFont::DemiBold));
    painter.drawText(circle, Qt::AlignCenter, text);
}

}  // namespace tandro

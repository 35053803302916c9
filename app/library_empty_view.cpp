/*
 * Stacks a symbol, a title and a hint in the middle of the view and fits a picture to the width
 * below them. The constructor builds the labels without content, and setRecording() fills them in,
 * so the wording of both states lives in one place. The two text getters read back from the labels
 * and so give what is shown.
 */
#include "app/library_empty_view.h"

#include "core/design/design_fonts.h"
#include "core/design/design_resources.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro {

namespace {

// The artwork scaled to the offered width, keeping its aspect ratio.
class FittedImage : public QWidget {
public:
    FittedImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return !image_.isNull(); }
    // The division is on whole numbers and rounds down: a 400 x 300 image offered a width of 200
    // gives 200 * 300 / 400 = 150. A null image takes no height, and the check on a zero width
    // keeps the division defined.
    int heightForWidth(int width) const override {
        return image_.isNull() || image_.width() == 0 ? 0 : width * image_.height() / image_.width();
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const int h = heightForWidth(width());
        // The image hangs from the bottom edge: in a widget 180 high with h = 150 it starts at y =
        // 30. In a widget lower than h, y turns negative and the top is cut off.
        p.drawImage(QRect(0, height() - h, width(), h), image_);
    }

private:
    QImage image_;
};

}  // namespace

LibraryEmptyView::LibraryEmptyView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(8);
    symbol_ = new QLabel(this);
    middle->addWidget(symbol_, 0, Qt::AlignHCenter);
    title_ = new DesignText(QString(), DesignFonts::system(13, QFont::Medium), Palette::textSecondary(), this);
    middle->addWidget(title_, 0, Qt::AlignHCenter);
    hint_ = new DesignText(QString(), DesignFonts::system(11.5), Palette::textTertiary(), this);
    hint_->setWordWrap(true);
    auto* hintBox = new QHBoxLayout;
    hintBox->setContentsMargins(16, 0, 16, 0);
    hintBox->addWidget(hint_, 0, Qt::AlignHCenter);
    middle->addLayout(hintBox);
    column->addLayout(middle);
    // This stretch and the one above the middle block share the spare height equally, which
    // centres the block in the space over the artwork.
    column->addStretch(1);
    auto* art = new FittedImage(DesignResources::image(QStringLiteral("tandro-trio")), this);
    auto* artBox = new QHBoxLayout;
    artBox->setContentsMargins(8, 0, 8, 0);
    artBox->addWidget(art);
    column->addLayout(artBox);
    recording_ = true;  // so that the first call draws
    setRecording(false);
}

void LibraryEmptyView::setRecording(bool recording) {
    // A repeated call with the same state leaves the labels untouched.
    if (recording == recording_) return;
    recording_ = recording;
    symbol_->setPixmap(SymbolPainter::pixmap(recording ? "mic.fill" : "mic.slash", 28,
                                             (recording ? Palette::red() : Palette::textTertiary()).resolve(this)));
    title_->setText(recording ? QStringLiteral("Recording your first meeting") : QStringLiteral("No recordings yet"));
    hint_->setText(recording ? QStringLiteral("It is listed here once you stop.")
                             : QStringLiteral("Hit Record to capture your first meeting."));
}

QString LibraryEmptyView::titleText() const { return title_->text(); }
QString LibraryEmptyView::hintText() const { return hint_->text(); }

}  // namespace tandro

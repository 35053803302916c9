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
    auto* symbol = new QLabel(this);
    symbol->setPixmap(SymbolPainter::pixmap("mic.slash", 28, Palette::textTertiary().resolve(this)));
    middle->addWidget(symbol, 0, Qt::AlignHCenter);
    middle->addWidget(new DesignText(QStringLiteral("No recordings yet"), DesignFonts::system(13, QFont::Medium),
                                     Palette::textSecondary(), this),
                      0, Qt::AlignHCenter);
    auto* hint = new DesignText(QStringLiteral("Hit Record to capture your first meeting."), DesignFonts::system(11.5),
                                Palette::textTertiary(), this);
    hint->setWordWrap(true);
    auto* hintBox = new QHBoxLayout;
    hintBox->setContentsMargins(16, 0, 16, 0);
    hintBox->addWidget(hint, 0, Qt::AlignHCenter);
    middle->addLayout(hintBox);
    column->addLayout(middle);
    column->addStretch(1);
    auto* art = new FittedImage(DesignResources::image(QStringLiteral("tandro-trio")), this);
    auto* artBox = new QHBoxLayout;
    artBox->setContentsMargins(8, 0, 8, 0);
    artBox->addWidget(art);
    column->addLayout(artBox);
}

}  // namespace tandro

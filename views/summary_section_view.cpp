/*
 * Builds the widgets of one notes section once, in the constructor; a changed section needs a new
 * view. The text kinds end up in a single selectable text, while action items become rows, each
 * with a small binding that looks up and writes its item's id in the shared map of ticks. Hovering
 * only shows or hides the copy button.
 */
#include "views/summary_section_view.h"

#include "core/design/copy_button.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/tq_action_item_row.h"
#include "views/notes_reader.h"
#include "views/selectable_text.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tandro {

namespace {

// Makes a click anywhere on an action-item row flip its tick, as a click on
// its box does.
class RowClickFlipsTick : public QObject {
public:
    // The row is both parent and watched object, so the filter lives as long as the row and needs
    // no other owner.
    explicit RowClickFlipsTick(TQActionItemRow* row) : QObject(row), row_(row) { row->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == row_ && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Qt sends the release to the widget that took the press even when the pointer has
            // left it, so a press dragged off the row is dropped here.
            if (mouse->button() == Qt::LeftButton && row_->rect().contains(mouse->position().toPoint())) {
                // Going through the button gives the same signals as a real click, so the tick is
                // written along one path.
                row_->checkBox()->click();
                return true;
            }
        }
        return false;
    }

private:
    TQActionItemRow* row_;
};

// The marker is part of the text, so it is selected and copied with it: the entries Call and Write
// give two lines, each starting with a bullet and a space. An empty list gives an empty string.
QString bulletText(const QStringList& lines) {
    QStringList entries;
    for (const QString& line : lines) entries.append(QStringLiteral("\u2022 ") + line);
    return entries.join(QLatin1Char('\n'));
}

}  // namespace

SummarySectionView::SummarySectionView(SummarySection section, Binding<ActionItemStates> actionItemStates,
                                       QWidget* parent)
    : QWidget(parent), section_(std::move(section)), states_(std::move(actionItemStates)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto* heading = new DesignText(section_.heading.toUpper(), DesignFonts::system(10.5, QFont::Bold),
                                   Palette::textSecondary(), this);
    heading->setObjectName(QStringLiteral("sectionHeading"));
    heading->setTracking(0.4);
    heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(heading, 0, Qt::AlignVCenter);
    copyButton_ = new CopyButton([this] { return copyText(); }, 10, this);
    // Hidden but still holding its place in the row while the pointer is elsewhere.
    QSizePolicy keepPlace = copyButton_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    copyButton_->setSizePolicy(keepPlace);
    copyButton_->setVisible(false);
    header->addWidget(copyButton_, 0, Qt::AlignVCenter);
    header->addStretch();
    column->addLayout(header);

    const SectionContent& content = section_.content;
    const QFont bodyFont = DesignFonts::system(13);
    switch (content.kind) {
        case SectionContent::Kind::plain:
            bodyText_ = new SelectableText(content.text, bodyFont, Palette::textPrimary(), 4, this);
            break;
        case SectionContent::Kind::bullets:
            bodyText_ = new SelectableText(bulletText(content.lines), bodyFont, Palette::textPrimary(), 3, this);
            break;
        case SectionContent::Kind::narrative:
            bodyText_ = new SelectableText(content.lines.join(QStringLiteral("\n\n")), bodyFont,
                                           Palette::textPrimary(), 5, this);
            break;
        case SectionContent::Kind::actionItems: {
            auto* rows = new QVBoxLayout();
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(6);
            for (const ActionItem& item : content.items) {
                // Held by value, like the states below, so the lambdas do not depend on the item
                // or on this view.
                const QUuid id = item.id;
                Binding<bool> tick{
                    [states = states_, id] { return states.get().value(id, false); },
                    [states = states_, id](const bool& value) {
                        // The map is read anew at each write, so ticks made in other rows since
                        // this one was built are kept; only this id changes.
                        ActionItemStates map = states.get();
                        map.insert(id, value);
                        states.set(map);
                    }};
                auto* row = new TQActionItemRow(item.owner, item.task,
                                                item.due.isEmpty() ? std::nullopt : std::optional<QString>(item.due),
                                                std::move(tick), this);
                row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                row->setCursor(Qt::PointingHandCursor);
                new RowClickFlipsTick(row);
                actionRows_.append(row);
                rows->addWidget(row);
            }
            column->addLayout(rows);
            break;
        }
    }
    // Still null for action items, whose rows are already in the column.
    if (bodyText_) {
        bodyText_->setObjectName(QStringLiteral("sectionBody"));
        column->addWidget(bodyText_);
    }
}

QString SummarySectionView::copyText() const {
    // Made from the section alone, so the ticks have no part in the copied text.
    return notes::sectionCopyText(section_);
}

void SummarySectionView::enterEvent(QEnterEvent*) {
    setHovered(true);
}

void SummarySectionView::leaveEvent(QEvent*) {
    setHovered(false);
}

void SummarySectionView::setHovered(bool hovered) {
    hovered_ = hovered;
    copyButton_->setVisible(hovered);
}

}  // namespace tandro

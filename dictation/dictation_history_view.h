#pragma once

#include "dictation/dictation_day_groups.h"

#include <QUuid>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QMessageBox;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tandro {

class DesignText;
class DictationEntryRow;
class DictationHistoryService;

// The dictation history: a header with the title, the count and "Clear All",
// then either the empty state or the dictations grouped by day (newest day
// first, its header pinned to the top while its rows scroll beneath). Follows
// the store, so new dictations appear at once; deleting a row and clearing
// (after a confirmation) change the store's list and save it. The history has
// no limit, so rows are made in batches as the list scrolls down.
class DictationHistoryView : public QWidget {
    Q_OBJECT

public:
    explicit DictationHistoryView(DictationHistoryService* history = nullptr,
                                  const DictationDateFormatters* formatters = nullptr, QWidget* parent = nullptr);

    DictationHistoryService& history() const { return *history_; }

    // Removes every entry with this id and saves.
    void deleteEntry(const QUuid& id);
    // Empties the history and saves.
    void clearAll();

    // Opens the clear-all confirmation.
    void requestClearAll();
    bool showClearConfirm() const { return confirm_ != nullptr; }
    QMessageBox* clearConfirmation() const { return confirm_; }

    QString countText() const;
    QAbstractButton* clearAllButton() const { return clearAll_; }
    bool showsEmptyState() const;
    // The day labels of the sections shown, top to bottom.
    QStringList sectionDays() const;
    std::vector<DictationEntryRow*> rows() const;
    // The day shown in the header pinned to the top of the list.
    QString pinnedDay() const;
    QScrollArea* scrollArea() const { return scroll_; }
    // Rows are built in batches as the list scrolls towards its end.
    static constexpr std::size_t kRowBatch = 100;
    bool hasMoreRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void appendRows(std::size_t count);
    void scrolled(int value);
    void updatePinnedHeader();

    DictationHistoryService* history_;
    const DictationDateFormatters* formatters_;
    DesignText* count_;
    QAbstractButton* clearAll_;
    QStackedLayout* body_;
    QWidget* emptyState_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    // The day groups of the list and the next entry without a row.
    std::vector<DictationDayGroup> groups_;
    std::size_t nextGroup_ = 0;
    std::size_t nextEntry_ = 0;
    QWidget* pinned_;
    DesignText* pinnedText_;
    // Each section's header and day, in list order.
    std::vector<std::pair<QWidget*, QString>> sections_;
    std::vector<DictationEntryRow*> rows_;
    QMessageBox* confirm_ = nullptr;
};

}  // namespace tandro

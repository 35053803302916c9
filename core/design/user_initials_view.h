#pragma once

#include <QString>
#include <QWidget>

namespace tandro {

class UserDefaults;

// A round accent badge with the user's initials, made from the name stored
// under "analyticsUserName", or a person symbol when there is no name. It
// follows the stored name live.
class UserInitialsView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kNameKey = "analyticsUserName";

    // `defaults` defaults to the standard user defaults.
    explicit UserInitialsView(qreal size, UserDefaults* defaults = nullptr, QWidget* parent = nullptr);

    // Up to two upper-cased characters: the first two of a single word, else
    // the first characters of the first and the last word. Words are separated
    // by blanks only; the name is trimmed of all white space first.
    static QString initials(const QString& name);

    qreal badgeSize() const { return size_; }
    QString name() const;
    QString initials() const { return initials(name()); }
    // The point size of the initials (0.36 of the badge) and of the symbol (0.42).
    qreal initialsFontSize() const { return size_ * 0.36; }
    qreal symbolFontSize() const { return size_ * 0.42; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
    UserDefaults& defaults_;
};

}  // namespace tandro

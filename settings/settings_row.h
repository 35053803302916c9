#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tandro {

class DesignText;

// One row of a settings pane: a label with an optional description on the
// left, the row's control on the right, on a raised rounded card with a
// hairline outline.
class SettingsRow : public QWidget {
    Q_OBJECT

public:
    SettingsRow(const QString& label, const std::optional<QString>& description, QWidget* control,
                QWidget* parent = nullptr);

    QString label() const;
    QWidget* control() const { return control_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignText* label_;
    QWidget* control_;
};

}  // namespace tandro

/*
 * Builds the labels, keycaps, buttons and pop-up pickers that settings panes are put together
 * from. The widgets get no parent here, so the caller has to place them in a layout or delete
 * them. Only the picker stays tied to stored data after it is returned: it reads and writes one
 * text default, and its connections end with it.
 */
#include "settings/settings_controls.h"

#include "core/design/button_style.h"
#include "core/design/design_fonts.h"
#include "core/design/design_label.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/rounded_panel.h"
#include "platform/defaults/user_defaults.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tandro {

DesignText* SettingsControls::heading(const QString& text) {
    auto* label = new DesignText(text.toUpper(), DesignFonts::system(10.5, QFont::Bold), Palette::textSecondary());
    label->setTracking(0.4);
    return label;
}

QLabel* SettingsControls::note(const QString& text, qreal size, bool secondary) {
    return makeDesignLabel(text, DesignFonts::system(size), secondary ? Palette::textSecondary() : Palette::textPrimary());
}

QWidget* SettingsControls::keycap(const QString& text, qreal size, bool semibold, int padH, int padV, qreal radius) {
    auto* cap = new RoundedPanel(Palette::fill(), radius);
    cap->setBorder(Palette::border(), 0.5, RoundedPanel::OutlineCorners::sameRadius);
    auto* layout = new QHBoxLayout(cap);
    layout->setContentsMargins(padH, padV, padH, padV);
    layout->addWidget(new DesignText(text, DesignFonts::monospaced(size, semibold ? QFont::DemiBold : QFont::Normal),
                                     Palette::textPrimary()));
    // The fixed policy holds the cap at its size hint, so a layout with room to spare does not
    // stretch the box away from its text.
    cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cap;
}

QPushButton* SettingsControls::secondaryButton(const QString& text) {
    auto* button = new QPushButton(text);
    ButtonStyle::apply(button, ButtonStyle::Variant::secondary);
    return button;
}

QPushButton* SettingsControls::primaryButton(const QString& text) {
    auto* button = new QPushButton(text);
    ButtonStyle::apply(button, ButtonStyle::Variant::primary);
    return button;
}

QPushButton* SettingsControls::ghostButton(const QString& text, bool destructive) {
    auto* button = new QPushButton(text);
    ButtonStyle::apply(button, ButtonStyle::Variant::ghost)->setDestructive(destructive);
    return button;
}

// The key and the fallback are copied into the lambdas, but the defaults are held by reference and
// must outlive the picker.
QComboBox* SettingsControls::stringPicker(UserDefaults& defaults, const std::string& key, const QString& fallback,
                                          const QStringList& options, int width, const QString& identifier) {
    auto* picker = new QComboBox;
    picker->addItems(options);
    picker->setFixedWidth(width);
    picker->setObjectName(identifier);
    picker->setAccessibleName(identifier);
    auto reload = [picker, &defaults, key, fallback] {
        const QString stored = QString::fromStdString(defaults.stringValue(key).value_or(fallback.toStdString()));
        // Keeps a reload from reaching listeners of currentIndexChanged as if a new choice had
        // been made.
        const QSignalBlocker block(picker);
        const int index = picker->findText(stored);
        // A stored text that is no option is shown as it is, without adding it to the list.
        if (index >= 0) {
            picker->setCurrentIndex(index);
        } else {
            // A placeholder is drawn only while no item is current, hence the -1. With options
            // "m4a" and "wav" and a stored "flac", findText gives -1 and the box reads "flac". The
            // match is case-sensitive, so a stored "M4A" ends up here too.
            picker->setCurrentIndex(-1);
            picker->setPlaceholderText(stored);
        }
    };
    reload();
    // The activated signal comes from a user's choice and not from setCurrentIndex, so a reload
    // does not write back to the defaults.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &defaults, key](int index) {
        defaults.setString(key, picker->itemText(index).toStdString());
    });
    QObject::connect(&defaults, &UserDefaults::changed, picker, [reload, key](const QString& changed) {
        if (changed.toStdString() == key) reload();
    });
    return picker;
}

}  // namespace tandro

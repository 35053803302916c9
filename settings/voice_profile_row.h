#pragma once

#include "settings/voice_profile.h"

#include <QWidget>

#include <functional>

class QLineEdit;

namespace tandro {

// One profile of the speaker list: its avatar with initials, then either the
// name and details with "Rename" and "Delete", or (while renaming) a name field
// with "Save" and "Cancel". Return in the field saves.
class VoiceProfileRow : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onRename;
        std::function<void()> onSave;
        std::function<void()> onCancel;
        std::function<void()> onDelete;
    };

    // `editingName` is the pane's edited text; the field writes into it.
    VoiceProfileRow(const VoiceProfile& profile, bool isEditing, QString* editingName, Actions actions,
                    QWidget* parent = nullptr);

    // "3 meetings · trained on 12 m".
    static QString detailsText(const VoiceProfile& profile);

    QLineEdit* nameField() const { return field_; }

private:
    QLineEdit* field_ = nullptr;
};

}  // namespace tandro

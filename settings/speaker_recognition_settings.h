#pragma once

#include "settings/settings_environment.h"
#include "settings/voice_profile.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tandro {

class DesignText;

// The "Speaker Recognition" pane: two switches, the voice profiles of the store
// with rename and delete (each deletion behind a confirmation), "Delete all
// profiles", and how profiles are used. Follows every change of the store.
class SpeakerRecognitionSettings : public QWidget {
    Q_OBJECT

public:
    explicit SpeakerRecognitionSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    const std::optional<QUuid>& editingID() const { return editingID_; }
    const QString& editingName() const { return editingName_; }
    const std::optional<VoiceProfile>& deleteTarget() const { return deleteTarget_; }
    bool showDeleteAll() const { return deleteAllAlert_ != nullptr; }

    void startRename(const VoiceProfile& profile);
    void saveRename(const QUuid& id);
    void cancelRename();
    void askDelete(const VoiceProfile& profile);
    void askDeleteAll();

    // The open confirmations, if any.
    QMessageBox* deleteAlert() const { return deleteAlert_; }
    QMessageBox* deleteAllAlert() const { return deleteAllAlert_; }

    // The confirmation texts.
    static QString deleteMessage(const VoiceProfile& target);
    static QString deleteAllMessage(qsizetype count);

private:
    void rebuildList();
    QMessageBox* makeAlert(const QString& title, const QString& message, const QString& destructive);

    SettingsEnvironment env_;
    std::optional<QUuid> editingID_;
    QString editingName_;
    std::optional<VoiceProfile> deleteTarget_;
    DesignText* heading_ = nullptr;
    QVBoxLayout* listHolder_ = nullptr;
    QWidget* list_ = nullptr;
    QPushButton* deleteAllButton_ = nullptr;
    QMessageBox* deleteAlert_ = nullptr;
    QMessageBox* deleteAllAlert_ = nullptr;
};

}  // namespace tandro

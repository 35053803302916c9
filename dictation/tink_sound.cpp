#include "dictation/tink_sound.h"

#include "core/design/design_resources.h"
#include "platform/audio_playback/audio_player.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace tandro {

void playTink() {
    // The sound is compiled in; the player reads files, so it is written out once.
    static QTemporaryDir folder;
    static std::unique_ptr<AudioPlayer> player = []() -> std::unique_ptr<AudioPlayer> {
        if (!folder.isValid()) return nullptr;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("Tink.wav"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(DesignResources::soundData(QStringLiteral("Tink"))) <= 0) {
            return nullptr;
        }
        file.close();
        return AudioPlayer::open(path.toStdString());
    }();
    if (!player) return;
    player->stop();
    player->setCurrentTime(0);
    player->play();
}

}  // namespace tandro

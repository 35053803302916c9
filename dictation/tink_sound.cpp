#include "dictation/tink_sound.h"

#include "core/design/design_resources.h"
#include "platform/audio_playback/kept_open_sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace tandro {

void playTink() {
    // The sound is compiled in; the player reads files, so it is written out once.
    static QTemporaryDir folder;
    // One output, opened by the first gesture and kept open: a device opened per gesture costs
    // time and a burst of audio-server messages each time.
    static std::unique_ptr<KeptOpenSound> player = []() -> std::unique_ptr<KeptOpenSound> {
        if (!folder.isValid()) return nullptr;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("Tink.wav"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(DesignResources::soundData(QStringLiteral("Tink"))) <= 0) {
            return nullptr;
        }
        file.close();
        return KeptOpenSound::open(path.toStdString());
    }();
    if (!player) return;
    player->play();
}

}  // namespace tandro

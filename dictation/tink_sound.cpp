/*
 * Writes the compiled-in sound out as a file and plays it through an output that stays open. The
 * first call to playTink runs the whole chain: find the runtime folder, write the file there, open
 * the player on it. Later calls go straight to that player.
 */
#include "dictation/tink_sound.h"

#include "core/design/design_resources.h"
#include "platform/audio_playback/kept_open_sound.h"
#include "platform/files/atomic_file.h"
#include "platform/files/user_folders.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <string_view>

namespace tandro {

std::optional<std::filesystem::path> writeTinkSoundFile(const std::filesystem::path& runtimeFolder) {
    const QByteArray bytes = DesignResources::soundData(QStringLiteral("Tink"));
    if (bytes.isEmpty()) return std::nullopt;
    const std::filesystem::path folder = runtimeFolder / "tandro";
    // A true answer here means the folder could not be made, so nothing is written.
    if (createPrivateFolders(folder)) return std::nullopt;
    const std::filesystem::path file = folder / "Tink.wav";
    try {
        writeFileAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return file;
}

void playTink() {
    // One output, opened by the first gesture and kept open: a device opened per gesture costs
    // time and a burst of audio-server messages each time.
    static std::unique_ptr<KeptOpenSound> player = []() -> std::unique_ptr<KeptOpenSound> {
        // This runs once per process. A step that answers nothing is final too: the null player is
        // kept, and later calls return silently.
        const std::optional<std::filesystem::path> runtime = runtimeFolder();
        if (!runtime) return nullptr;
        const std::optional<std::filesystem::path> file = writeTinkSoundFile(*runtime);
        if (!file) return nullptr;
        return KeptOpenSound::open(*file);
    }();
    if (!player) return;
    player->play();
}

}  // namespace tandro

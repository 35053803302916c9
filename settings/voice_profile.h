#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tandro {

// One speaker the system can recognise by voice.
struct VoiceProfile {
    QUuid id;
    QString systemLabel;                // "Person 2", ...
    std::optional<QString> userName;    // never stored empty
    bool isUser = false;
    std::int64_t meetingCount = 0;
    double trainingSeconds = 0;
    double createdAt = 0;  // seconds since 2001-01-01 00:00:00 UTC

    // The user's name when present and not empty, else the system label.
    QString displayName() const;
    // "< 1 m", "12 m" or "2 h 1 m"; values that are not finite or too large for
    // a whole number of seconds are held to the largest representable value
    // (NaN counts as 0).
    QString formattedTrainingTime() const;

    // The object of one profile in "voice_profiles.json"; "userName" is left
    // out when absent.
    nlohmann::json toJson() const;
    // The profile of one object, or none when a required member is missing or
    // of the wrong type.
    static std::optional<VoiceProfile> fromJson(const nlohmann::json& object);

    friend bool operator==(const VoiceProfile&, const VoiceProfile&) = default;
};

// The first letters of the name's words (split at spaces), at most two,
// letter case kept: "Person 2" gives "P2".
QString voiceProfileInitials(const QString& displayName);

}  // namespace tandro

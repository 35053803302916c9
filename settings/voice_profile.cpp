/*
 * Turns a speaker's profile into the text the views show and into the JSON object kept on disk,
 * and builds it back from such an object. toJson() and fromJson() share member names and types, so
 * a change to one needs the same change in the other. Reading refuses a faulty object as a whole
 * instead of filling gaps with defaults.
 */
#include "settings/voice_profile.h"

#include <QStringList>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tandro {

namespace {

// Whole seconds of a double, truncated toward zero and held inside the range
// of a 64-bit integer.
std::int64_t clampedSeconds(double seconds) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(seconds)) return 0;
    // 2^63 is exactly representable; the largest double below it converts safely.
    const double limit = std::nextafter(9223372036854775808.0, 0.0);
    // Casting a double outside the 64-bit range is undefined, so infinities and huge values stop
    // at plus or minus 9223372036854774784.
    if (seconds >= limit) return static_cast<std::int64_t>(limit);
    if (seconds <= -limit) return static_cast<std::int64_t>(-limit);
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

QString VoiceProfile::displayName() const {
    if (userName && !userName->isEmpty()) return *userName;
    return systemLabel;
}

QString VoiceProfile::formattedTrainingTime() const {
    // 7265.9 becomes 7265 s; 7265 % 3600 is 65, so m is 1 and the text reads "2 h 1 m".
    const std::int64_t s = clampedSeconds(trainingSeconds);
    const std::int64_t m = (s % 3600) / 60;
    if (s < 3600) {
        // A negative time leaves a negative or zero remainder and so reads "< 1 m" too.
        if (s % 3600 < 60) return QStringLiteral("< 1 m");
        return QString::number(m) + QStringLiteral(" m");
    }
    return QString::number(s / 3600) + QStringLiteral(" h ") + QString::number(m) + QStringLiteral(" m");
}

nlohmann::json VoiceProfile::toJson() const {
    nlohmann::json object = {
        {"id", id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
        {"systemLabel", systemLabel.toStdString()},
        {"isUser", isUser},
        {"meetingCount", meetingCount},
        {"trainingSeconds", trainingSeconds},
        {"createdAt", createdAt},
    };
    if (userName) object["userName"] = userName->toStdString();
    return object;
}

std::optional<VoiceProfile> VoiceProfile::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    const auto* id = member("id");
    const auto* label = member("systemLabel");
    const auto* isUser = member("isUser");
    const auto* count = member("meetingCount");
    const auto* training = member("trainingSeconds");
    const auto* created = member("createdAt");
    const auto* name = member("userName");
    // The null test of each member comes before its type test, as absent members are null pointers
    // here.
    if (!id || !id->is_string() || !label || !label->is_string() || !isUser || !isUser->is_boolean() || !count ||
        !count->is_number_integer() || !training || !training->is_number() || !created || !created->is_number())
        return std::nullopt;
    if (name && !name->is_string() && !name->is_null()) return std::nullopt;
    // is_number_integer() also holds for unsigned numbers; one above the signed maximum would turn
    // negative in the get() below.
    if (count->is_number_unsigned() && count->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;

    VoiceProfile profile;
    const QString idText = QString::fromStdString(id->get<std::string>());
    // QUuid also reads the form with braces; 36 characters admit just the bare form that toJson()
    // writes.
    if (idText.size() != 36) return std::nullopt;
    profile.id = QUuid::fromString(idText);
    if (profile.id.isNull()) return std::nullopt;
    profile.systemLabel = QString::fromStdString(label->get<std::string>());
    if (name && name->is_string()) profile.userName = QString::fromStdString(name->get<std::string>());
    profile.isUser = isUser->get<bool>();
    profile.meetingCount = count->get<std::int64_t>();
    profile.trainingSeconds = training->get<double>();
    profile.createdAt = created->get<double>();
    return profile;
}

QString voiceProfileInitials(const QString& displayName) {
    QString letters;
    for (const QString& word : displayName.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The first character, keeping a surrogate pair together.
        letters += word.at(0).isHighSurrogate() && word.size() > 1 ? word.left(2) : word.left(1);
    }
    // Keep two characters (a surrogate pair counts as one).
    QString result;
    int kept = 0;
    // i counts UTF-16 units and kept counts characters, so the inner ++i steps over a low half
    // without using up a place.
    for (int i = 0; i < letters.size() && kept < 2; ++i, ++kept) {
        result += letters.at(i);
        if (letters.at(i).isHighSurrogate() && i + 1 < letters.size()) result += letters.at(++i);
    }
    return result;
}

}  // namespace tandro

// A meeting's "metadata.json": decoding any bytes, and merging a save over them.
#include "core/calendar_context.h"
#include "core/metadata_payload.h"

#include <QLocale>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Clock, locale and time zone are fixed, so the same bytes take the same path on any machine.
    static const tandro::CalendarContext calendar(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741079700)); },
        QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto meeting = tandro::MetadataPayload::decodeMeeting(bytes, "/meetings/fuzzed", calendar);
    // The merge needs both a decoded meeting and bytes that hold a stored object; other input ends
    // here.
    if (!meeting || !tandro::MetadataPayload::isStoredObject(bytes)) return 0;
    // Taken before the rename, so the two payloads differ by the title and the merge has a change
    // to write.
    const auto before = tandro::MetadataPayload::fromMeeting(*meeting, calendar.timeZone(), QString());
    tandro::Meeting renamed = *meeting;
    renamed.title += QStringLiteral(" (renamed)");
    tandro::MetadataPayload::fromMeeting(renamed, calendar.timeZone(), QString())
        .encodedOver(bytes, before, calendar.timeZone());
    return 0;
}

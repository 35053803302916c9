#pragma once

#include "core/design/painted_button.h"

#include <QString>

namespace tandro {

// The filled save button of the meeting forms, drawn like the primary button
// (13-point semibold label, padding 12 by 6, accent fill, radius 8). Once saved
// it reads "Saved" with a check symbol in green; a disabled button is drawn at
// half strength.
ButtonLook saveButtonLook(const QString& text, bool saved, bool enabled);

}  // namespace tandro

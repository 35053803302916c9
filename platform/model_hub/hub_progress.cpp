/*
 * Renders a download's byte counts as one line of text, rounding the percentage to one decimal:
 * 512 of 2048 gives 25.0%.
 */
#include "platform/model_hub/hub_progress.h"

#include <cstdio>

namespace tandro {

std::string HubProgress::description() const {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", fractionCompleted() * 100.0);
    return "HubProgress: " + std::to_string(completedUnitCount) + " of " + std::to_string(totalUnitCount) + " bytes (" +
           percent + "%)";
}

}  // namespace tandro

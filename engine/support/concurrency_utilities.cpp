/*
 * Asks the system through sysconf and answers 1 when no positive count comes back.
 */
#include "engine/support/concurrency_utilities.h"

#include <unistd.h>

namespace murmelo::ConcurrencyUtilities {

int activeProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace murmelo::ConcurrencyUtilities

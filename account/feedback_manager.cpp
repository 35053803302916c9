/*
 * Creates the shared manager on first use and never destroys it.
 */
#include "account/feedback_manager.h"

namespace tandro {

FeedbackManager& FeedbackManager::shared() {
    static FeedbackManager* manager = new FeedbackManager();
    return *manager;
}

}  // namespace tandro

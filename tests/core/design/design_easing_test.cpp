#include "core/design/design_easing.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(DesignEasingTest, CurvesStartSlowOrFastAsNamed) {
    const QEasingCurve inOut = DesignEasing::easeInOut();
    const QEasingCurve out = DesignEasing::easeOut();
    for (const QEasingCurve& curve : {inOut, out}) {
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    }
    // Ease-in-out is symmetric about the middle and slow at both ends.
    EXPECT_NEAR(inOut.valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_LT(inOut.valueForProgress(0.2), 0.2);
    EXPECT_GT(inOut.valueForProgress(0.8), 0.8);
    EXPECT_NEAR(inOut.valueForProgress(0.3) + inOut.valueForProgress(0.7), 1, 1e-3);
    // Ease-out is fast at the start and slow at the end.
    EXPECT_GT(out.valueForProgress(0.2), 0.3);
    EXPECT_GT(out.valueForProgress(0.5), 0.6);
}

}  // namespace
}  // namespace tandro

// Renders every shared control together in both appearances: one picture per
// appearance under the build folder, for looking the design system over.

#include "core/audio_level_monitor.h"
#include "core/design/button_style.h"
#include "core/design/copy_button.h"
#include "core/design/native_text_field.h"
#include "core/design/recording_waveform_view.h"
#include "core/design/tandro_lockup_view.h"
#include "core/design/tq_action_item_row.h"
#include "core/design/tq_divider.h"
#include "core/design/tq_save_checkmark.h"
#include "core/design/tq_section_header.h"
#include "core/design/tq_status_pill.h"
#include "core/design/tq_tag.h"

#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QHBoxLayout>
#include <cmath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Builds the whole column once for each appearance in a fresh host window. The monitor is declared
// outside the loop, so it outlives the waveforms that hold on to it and carries its last level
// into the second pass.
TEST(DesignGalleryTest, EveryControlDrawsInTheWindowsAppearance) {
    // Qt needs its application object before the first widget is constructed, so this stays ahead
    // of the host.
    test::qtApp();
    AudioLevelMonitor monitor;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const bool dark = appearance == Appearance::dark;
        test::RenderHost host(QSize(420, 420));
        // The override is set on this one window, before its controls exist, and the process-wide
        // appearance stays as it was.
        AppearanceCenter::shared().setWindowAppearance(&host, appearance);
        // The layout belongs to the host, and widgets added to it become the host's children, so
        // they are deleted with the host when the pass ends.
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        column->addWidget(new TandroLockupView(24, 18));
        column->addWidget(new TQSectionHeader("Today"));
        column->addWidget(new TQDivider());

        auto* pills = new QHBoxLayout();
        pills->setSpacing(6);
        for (MeetingStatus status : {MeetingStatus::recording, MeetingStatus::transcribing, MeetingStatus::ready,
                                     MeetingStatus::failed}) {
            pills->addWidget(new TQStatusPill(status));
        }
        // The stretch takes up the spare width, which keeps the pills packed to the left at their
        // own sizes.
        pills->addStretch();
        column->addLayout(pills);

        auto* tags = new QHBoxLayout();
        tags->addWidget(new TQTag("planning"));
        tags->addWidget(new TQTag("weekly"));
        tags->addWidget(new TQSaveCheckmark());
        tags->addWidget(new CopyButton([] { return QString("copied"); }, 13));
        tags->addStretch();
        column->addLayout(tags);

        column->addWidget(new TQActionItemRow("Ana", "Send the deck to the board", QString("Fri, Mar 7"),
                                               Binding<bool>::shared(true)));
        // This row has no date and a false binding, so both forms of the row appear in the
        // picture.
        column->addWidget(new TQActionItemRow("Ben", "Book the room", std::nullopt, Binding<bool>::shared(false)));
        column->addWidget(new NativeTextField("Name this meeting (optional)", Binding<QString>::shared()));
        // Inside the 16-point margins the waveform is 420 − 32 = 388 wide, so each of the 120 bars
        // gets (388 − 238) / 120 = 1.25.
        auto* waveform = new RecordingWaveformView(true, monitor, 120);
        waveform->setFixedHeight(40);
        column->addWidget(waveform);
        auto* button = new QPushButton("Start Recording");
        ButtonStyle::apply(button, ButtonStyle::Variant::primary);
        column->addWidget(button, 0, Qt::AlignLeft);
        column->addStretch();

        host.show();
        // The swing grows with i but stays between 0.05 and 0.95, so no level is cut off at 0 or
        // 1.
        for (int i = 0; i < 60; ++i) monitor.setLevel(0.5f + 0.45f * std::sin(i * 0.4f) * (i / 60.0f));
        auto* animation = waveform->findChild<QVariantAnimation*>();
        // Jumping to the end paints the final bar heights without waiting for the clock.
        animation->setCurrentTime(animation->duration());

        const QImage image = test::grabWithHost(&host);
        test::saveRender(image, dark ? "gallery-dark" : "gallery-light");
        // The window and the controls on it resolve to the window's appearance.
        EXPECT_TRUE(test::pixelNear(image, 2, 2, Palette::background().resolve(appearance)));
        // The button is a direct child of the host, so its geometry is already in picture
        // coordinates. Mid-height avoids the corners, and two pixels in avoids the label.
        const QRect buttonBox = button->geometry();
        EXPECT_TRUE(test::pixelNear(image, buttonBox.left() + 2, buttonBox.center().y(),
                                    Palette::accent().resolve(appearance)));
        // Bars a pixel and a quarter wide blend at their edges: count their ink.
        EXPECT_GT(test::countInk(image, waveform->geometry(), Palette::background().resolve(appearance), 20), 200);
        host.hide();
    }
}

}  // namespace
}  // namespace tandro

#pragma once

// Helpers for the meeting view tests: tickers fired by hand, a meeting library
// on a temporary storage root, and saving renders for inspection.

#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/save_render.h"
#include "tests/support/temp_dir.h"
#include "views/view_ticker.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace tandro::test {

// A ticker that ticks only when the test fires it.
class ManualTicker : public ViewTicker {
public:
    ManualTicker(std::chrono::milliseconds interval, QObject* owner) : ViewTicker(interval, owner) {}
    void start() override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

private:
    bool active_ = false;
};

// Makes manual tickers and fires the running ones of one interval.
class ManualClock {
public:
    ViewTicker::Factory factory() {
        return [this](std::chrono::milliseconds interval, QObject* owner) -> ViewTicker* {
            auto* ticker = new ManualTicker(interval, owner);
            tickers_.emplace_back(ticker);
            return ticker;
        };
    }

    // Fires every live, running ticker of `interval` once; answers how many fired.
    int fire(std::chrono::milliseconds interval) {
        const std::vector<QPointer<ViewTicker>> now = tickers_;
        int fired = 0;
        for (const QPointer<ViewTicker>& ticker : now) {
            if (ticker && ticker->isActive() && ticker->interval() == interval) {
                emit ticker->ticked();
                ++fired;
            }
        }
        return fired;
    }

    int running(std::chrono::milliseconds interval) const {
        int count = 0;
        for (const QPointer<ViewTicker>& ticker : tickers_) {
            if (ticker && ticker->isActive() && ticker->interval() == interval) ++count;
        }
        return count;
    }

private:
    std::vector<QPointer<ViewTicker>> tickers_;
};

// A meeting library over a temporary storage root, with one meeting folder.
struct LibraryFixture {
    LibraryFixture() { qtApp(); }

    TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    FileStorageService storage{defaults, temp / "Documents"};
    MeetingLibrary library{storage};
    std::filesystem::path folder = [this] {
        const auto path = temp / "meeting";
        std::filesystem::create_directories(path);
        return path;
    }();

    Meeting meeting(MeetingStatus status) const {
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = QStringLiteral("Planning");
        m.date = std::chrono::system_clock::now();
        m.folderURL = folder;
        m.status = status;
        return m;
    }

    // Replaces the library's copy (or adds it) with `status`.
    void setLibraryStatus(Meeting m, MeetingStatus status) {
        m.status = status;
        for (const Meeting& existing : library.meetings()) {
            if (existing.id == m.id) {
                library.updateMeeting(m);
                library.waitForPendingSaves();
                return;
            }
        }
        library.addMeeting(m);
    }
};

// Saves `image` as <build folder>/view-renders/<name>.png for inspection.
inline void saveRender(const QImage& image, const QString& name) {
    saveRenderIn(QStringLiteral("view-renders"), image, name);
}

// Lets pending layout requests run, as the event loop would before painting.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

inline QImage render(QWidget* widget, const QString& name) {
    settle();
    QImage image = widget->grab().toImage();
    saveRender(image, name);
    return image;
}

// Whether `widget` is shown inside its (shown) window.
inline bool onScreen(const QWidget* widget) {
    return widget && widget->isVisible();
}

}  // namespace tandro::test

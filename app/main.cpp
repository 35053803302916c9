#include <QApplication>
#include <QMainWindow>
#include <QTreeWidget>

#include "core/database_service.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"

namespace {

// Fills `list` with the library's meetings under their day headings.
void showMeetings(QTreeWidget& list, const tandro::MeetingLibrary& library) {
    list.clear();
    for (const tandro::DayGroup& group : library.groupedMeetings()) {
        auto* heading = new QTreeWidgetItem(&list, QStringList{group.name});
        heading->setFirstColumnSpanned(true);
        heading->setFlags(Qt::ItemIsEnabled);
        for (const tandro::Meeting& meeting : group.meetings) {
            new QTreeWidgetItem(heading, QStringList{meeting.title, meeting.formattedDate(),
                                                     meeting.formattedDuration(), tandro::toString(meeting.status)});
        }
    }
    list.expandAll();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tandro");
    QApplication::setApplicationVersion(TANDRO_VERSION);

    // Launch: the storage root, then the index database, then the meeting list.
    tandro::FileStorageService::shared().ensureRootExists();
    tandro::DatabaseService::shared().open();
    tandro::MeetingLibrary& library = tandro::MeetingLibrary::shared();
    library.loadMeetings();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &library, [&library] { library.waitForPendingSaves(); });

    QMainWindow window;
    window.setWindowTitle("Tandro");
    auto* list = new QTreeWidget(&window);
    list->setHeaderLabels({"Meeting", "Date", "Duration", "Status"});
    list->setRootIsDecorated(false);
    window.setCentralWidget(list);
    showMeetings(*list, library);
    QObject::connect(&library, &tandro::MeetingLibrary::meetingsChanged, list,
                     [list, &library] { showMeetings(*list, library); });
    QObject::connect(&library, &tandro::MeetingLibrary::searchTextChanged, list,
                     [list, &library] { showMeetings(*list, library); });
    window.setMinimumSize(900, 560);
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}

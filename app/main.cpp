#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tandro");
    QApplication::setApplicationVersion(TANDRO_VERSION);

    QMainWindow window;
    window.setWindowTitle("Tandro");
    window.setCentralWidget(new QLabel("Tandro"));
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}

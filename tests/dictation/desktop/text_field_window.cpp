// A small application for the insertion tests: one window with a focused text
// field, shown on the display named by $DISPLAY. With "--own-clipboard" it puts
// text, rich text, an image and a private format on the clipboard, as a user's
// copy in another application would. With "--late-paste" it pastes a second
// after Ctrl+V or Shift+Insert, as a busy application does. With "--report-keys"
// it prints "key <Qt key code>" for every key press that reaches the field. It
// prints "ready <window id>" once the field has the focus and stays until its
// standard input closes. A line "own-clipboard" on its standard input has it put
// that copy on the clipboard again.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

// Watches the field's key presses: reports them, and holds the paste keys back for a second.
class FieldKeys : public QObject {
public:
    FieldKeys(QLineEdit* field, bool latePaste, bool report) : field_(field), latePaste_(latePaste), report_(report) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (report_) {
            std::printf("key %d\n", key->key());
            std::fflush(stdout);
        }
        if (latePaste_ && key->matches(QKeySequence::Paste)) {
            QTimer::singleShot(1000, field_, [field = field_] { field->paste(); });
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* field_;
    bool latePaste_;
    bool report_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool ownClipboard = app.arguments().contains(QStringLiteral("--own-clipboard"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Insertion target"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("target field"));
    layout->addWidget(field);
    FieldKeys keys(field, app.arguments().contains(QStringLiteral("--late-paste")),
                   app.arguments().contains(QStringLiteral("--report-keys")));
    field->installEventFilter(&keys);
    window.resize(400, 80);
    window.show();

    const auto copy = [] {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("user text"));
        data->setHtml(QStringLiteral("<b>user</b> text"));
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        data->setImageData(image);
        data->setData(QStringLiteral("application/x-tandro-test"), QByteArray("\x01\x02\x03", 3));
        QApplication::clipboard()->setMimeData(data);
    };
    if (ownClipboard) copy();

    // Quits when the test closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            app.quit();
        } else if (QByteArray(buffer, static_cast<int>(count)).contains("own-clipboard")) {
            copy();
        }
    });

    bool announced = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            window.raise();
        }
        field->setFocus();
        if (!announced && window.isActiveWindow() && field->hasFocus()) {
            announced = true;
            // From now on the tests move the focus; taking it back would send their keys here.
            poll.stop();
            std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
            std::fflush(stdout);
        }
    });
    poll.start(50);
    return app.exec();
}

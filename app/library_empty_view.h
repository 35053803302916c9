#pragma once

#include <QWidget>

class QLabel;

namespace tandro {

class DesignText;

// The sidebar's placeholder while the library holds no meeting: a muted
// microphone, "No recordings yet" and a hint, with the trio artwork resting at
// the bottom. While the first recording runs (the library lists a meeting
// only once it is stopped) it says so instead.
class LibraryEmptyView : public QWidget {
    Q_OBJECT

public:
    explicit LibraryEmptyView(QWidget* parent = nullptr);

    // Whether a recording runs now.
    void setRecording(bool recording);
    QString titleText() const;
    QString hintText() const;

private:
    bool recording_ = false;
    QLabel* symbol_;
    DesignText* title_;
    DesignText* hint_;
};

}  // namespace tandro

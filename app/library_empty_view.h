#pragma once

#include <QWidget>

namespace tandro {

// The sidebar's placeholder while the library holds no meeting: a muted
// microphone, "No recordings yet" and a hint, with the trio artwork resting at
// the bottom.
class LibraryEmptyView : public QWidget {
    Q_OBJECT

public:
    explicit LibraryEmptyView(QWidget* parent = nullptr);
};

}  // namespace tandro

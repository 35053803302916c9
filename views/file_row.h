#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>

class QAbstractButton;

namespace tandro {

class DesignText;
class SymbolView;

// One standard file of a meeting folder as a one-line card: a document symbol,
// the name, and either "Show in Files" (reveals the file in the desktop's file
// manager) when the caller says the file exists, or "Not yet". The row never
// looks at the disk itself.
class FileRow : public QWidget {
    Q_OBJECT

public:
    // Shows `file` in the file manager.
    using Revealer = std::function<void(const std::filesystem::path& file)>;

    FileRow(QString name, bool exists, std::filesystem::path url, QWidget* parent = nullptr,
            Revealer revealer = &FileRow::revealInFileManager);

    const QString& name() const { return name_; }
    bool exists() const { return exists_; }
    const std::filesystem::path& url() const { return url_; }

    // Reveals `url` through the revealer; nothing is reported.
    void showInFiles();

    // Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1,
    // ShowItems) to open the folder with the file selected; when no file manager
    // answers, opens the folder itself with the desktop's default handler.
    static void revealInFileManager(const std::filesystem::path& file);

    SymbolView* symbolView() const { return symbol_; }
    DesignText* nameText() const { return nameText_; }
    // "Show in Files" when the file exists, else null.
    QAbstractButton* revealButton() const { return revealButton_; }
    // "Not yet" when the file does not exist, else null.
    DesignText* missingText() const { return missingText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    bool exists_;
    std::filesystem::path url_;
    Revealer revealer_;
    SymbolView* symbol_;
    DesignText* nameText_;
    QAbstractButton* revealButton_ = nullptr;
    DesignText* missingText_ = nullptr;
};

}  // namespace tandro

#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tandro {

// The system's sharing services, looked up by name. On the desktop only those
// with a counterpart here exist: mail composing through `xdg-email`, and
// WhatsApp through its web share address opened with `xdg-open`. The others
// (Messages, Slack, AirDrop) report themselves not installed.
class SharingServices {
public:
    virtual ~SharingServices() = default;

    // Whether a service of that name can be used now.
    virtual bool isAvailable(const QString& serviceName) const = 0;
    // Hands the service the message and then the link; answers whether the
    // service was started. Does not wait for the user to finish.
    virtual bool perform(const QString& serviceName, const QString& message, const QUrl& link) = 0;
};

class DesktopSharingServices : public SharingServices {
public:
    // Finds a program on the PATH (empty when missing) and starts one detached
    // (answers whether it started). Replaceable for tests.
    using FindProgram = std::function<QString(const QString& name)>;
    using Launch = std::function<bool(const QString& program, const QStringList& arguments)>;

    DesktopSharingServices();
    DesktopSharingServices(FindProgram find, Launch launch);

    static DesktopSharingServices& shared();

    bool isAvailable(const QString& serviceName) const override;
    bool perform(const QString& serviceName, const QString& message, const QUrl& link) override;

    // The program and arguments that would carry a share out; an empty program
    // when the service has no counterpart here.
    struct Command {
        QString program;
        QStringList arguments;
    };
    static Command command(const QString& serviceName, const QString& message, const QUrl& link);

private:
    FindProgram find_;
    Launch launch_;
};

}  // namespace tandro

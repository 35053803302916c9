/*
 * Turns a share into a program to run and starts it without waiting. command() plans the program
 * and arguments from the service name, message and link without touching the system. isAvailable()
 * and perform() both use that plan and then look the program up through find_, so they agree on
 * what is supported; only perform() goes on to launch_.
 */
#include "account/sharing_services.h"

#include "account/share_target.h"

#include <QProcess>
#include <QStandardPaths>

namespace tandro {

DesktopSharingServices::DesktopSharingServices()
    : DesktopSharingServices([](const QString& name) { return QStandardPaths::findExecutable(name); },
                             [](const QString& program, const QStringList& arguments) {
                                 return QProcess::startDetached(program, arguments);
                             }) {}

DesktopSharingServices::DesktopSharingServices(FindProgram find, Launch launch)
    : find_(std::move(find)), launch_(std::move(launch)) {}

DesktopSharingServices& DesktopSharingServices::shared() {
    static DesktopSharingServices services;
    return services;
}

DesktopSharingServices::Command DesktopSharingServices::command(const QString& serviceName, const QString& message,
                                                                const QUrl& link) {
    const QString linkText = link.toString(QUrl::FullyEncoded);
    if (serviceName == shareTargetServiceName(ShareTarget::mail)) {
        // A new message in the user's mail program, the text first, the link below.
        return {QStringLiteral("xdg-email"), {QStringLiteral("--utf8"), QStringLiteral("--body"),
                                              message + QStringLiteral("\n\n") + linkText}};
    }
    if (serviceName == shareTargetServiceName(ShareTarget::whatsapp)) {
        // The link is already percent-encoded and is encoded again with the text, so one decoding
        // of the query gives it back intact: "a & b" becomes "a%20%26%20b", and a "%20" in the
        // link becomes "%2520".
        const QByteArray text = QUrl::toPercentEncoding(message + QLatin1Char(' ') + linkText);
        const QString address = QStringLiteral("https://wa.me/?text=") + QString::fromLatin1(text);
        return {QStringLiteral("xdg-open"), {address}};
    }
    return {};
}

bool DesktopSharingServices::isAvailable(const QString& serviceName) const {
    // The program depends on the service name alone, so an empty message and link are enough to
    // learn it.
    const Command planned = command(serviceName, {}, {});
    return !planned.program.isEmpty() && !find_(planned.program).isEmpty();
}

bool DesktopSharingServices::perform(const QString& serviceName, const QString& message, const QUrl& link) {
    const Command planned = command(serviceName, message, link);
    if (planned.program.isEmpty()) return false;
    const QString program = find_(planned.program);
    if (program.isEmpty()) return false;
    return launch_(program, planned.arguments);
}

}  // namespace tandro

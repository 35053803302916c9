/*
 * Maps each share target to its three strings: the title shown to the user, the name of the
 * sharing service, and the value placed in the campaign link. The switches have no default label,
 * so a compiler that checks enum switches can point out a target added without its strings.
 */
#include "account/share_target.h"

namespace tandro {

QString shareTargetTitle(ShareTarget target) {
    switch (target) {
        case ShareTarget::messages: return QStringLiteral("Messages");
        case ShareTarget::mail: return QStringLiteral("Mail");
        case ShareTarget::whatsapp: return QStringLiteral("WhatsApp");
        case ShareTarget::slack: return QStringLiteral("Slack");
        case ShareTarget::airdrop: return QStringLiteral("AirDrop");
        case ShareTarget::copyLink: return QStringLiteral("Copy link");
    }
    // Reached only by a value outside the enumerators, which yields an empty title.
    return {};
}

std::optional<QString> shareTargetServiceName(ShareTarget target) {
    switch (target) {
        case ShareTarget::messages: return QStringLiteral("com.apple.share.Messages.window");
        case ShareTarget::mail: return QStringLiteral("com.apple.share.Mail.compose");
        case ShareTarget::whatsapp: return QStringLiteral("net.whatsapp.WhatsAppShareExtension");
        case ShareTarget::slack: return QStringLiteral("com.tinyspeck.slackmacgap.ShareExtension");
        case ShareTarget::airdrop: return QStringLiteral("com.apple.iChat.AirDrop");
        // Copying needs no sharing service, so callers must handle the empty optional.
        case ShareTarget::copyLink: return std::nullopt;
    }
    return std::nullopt;
}

// These values enter the link's query as they are and also end the tile's object name, so they
// contain no spaces: "copy_link" beside the title "Copy link".
QString shareTargetContent(ShareTarget target) {
    switch (target) {
        case ShareTarget::messages: return QStringLiteral("messages");
        case ShareTarget::mail: return QStringLiteral("mail");
        case ShareTarget::whatsapp: return QStringLiteral("whatsapp");
        case ShareTarget::slack: return QStringLiteral("slack");
        case ShareTarget::airdrop: return QStringLiteral("airdrop");
        case ShareTarget::copyLink: return QStringLiteral("copy_link");
    }
    return {};
}

}  // namespace tandro

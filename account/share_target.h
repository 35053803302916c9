#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tandro {

// The destinations the share popover offers, in the order of its tiles.
enum class ShareTarget { messages, mail, whatsapp, slack, airdrop, copyLink };

// Every target in tile order.
constexpr std::array<ShareTarget, 6> allShareTargets() {
    return {ShareTarget::messages, ShareTarget::mail,    ShareTarget::whatsapp,
            ShareTarget::slack,    ShareTarget::airdrop, ShareTarget::copyLink};
}

// "Messages", "Mail", "WhatsApp", "Slack", "AirDrop", "Copy link"; also the
// identity of the target's tile.
QString shareTargetTitle(ShareTarget target);

// The name of the sharing service that reaches the target; nothing for Copy link.
std::optional<QString> shareTargetServiceName(ShareTarget target);

// The campaign content value of the target's share link ("copy_link", ...).
QString shareTargetContent(ShareTarget target);

}  // namespace tandro

import QtQuick
import Zarnik

// The other platform's linking row: the website and Telegram side by side, each turning into
// a "linked" badge once the core reports the account linked.
Item {
    id: row
    objectName: "AccountLinkButtonRow"

    required property MainWindow win
    readonly property real cellWidth: (width - 12) / 2
    readonly property bool blocked: win.accountBusy
    readonly property bool importForm: win.importSubscriptionShown

    height: 48
    implicitHeight: 48

    function labelFor(linked, linkedId, signInId, linkId) {
        return WindowTexts.t(linked ? linkedId : importForm ? signInId : linkId)
    }

    PressableButton {
        objectName: "websiteLinkButton"
        readonly property bool linked: row.win.websiteLinked
        width: row.cellWidth
        height: 48
        icon: "monitor"
        style: linked ? "tinted" : "plain"
        label: row.labelFor(linked, "website_linked", "sign_in_on_the_website", "link_website")
        enabled: !linked && !row.blocked
        opacity: (enabled || linked) ? 1.0 : 0.45
        onClicked: row.win.linkAccountClicked("website")
    }
    PressableButton {
        objectName: "telegramLinkButton"
        readonly property bool linked: row.win.telegramLinked
        x: row.cellWidth + 12
        width: row.cellWidth
        height: 48
        icon: "paper-plane"
        style: linked ? "tinted" : "plain"
        label: row.labelFor(linked, "telegram_linked", "sign_in_with_telegram", "link_telegram")
        enabled: !linked && !row.blocked
        opacity: (enabled || linked) ? 1.0 : 0.45
        onClicked: row.win.linkAccountClicked("telegram")
    }
}

import QtQuick
import Zarnik

// Section 5 (other platform only): opens and closes the link entry; closing it drops the text.
PageActionButton {
    objectName: "pasteLinkButton"

    required property var page
    readonly property MainWindow win: page.win
    readonly property bool entryOpen: win.subscriptionLinkEntryOpen

    buttonStyle: entryOpen ? "tinted" : "neutral"
    iconPath: SubscriptionIcons.link
    text: WindowTexts.t("paste_subscription_link")
    buttonEnabled: !win.accountLoading
    onClicked: {
        win.subscriptionLinkEntryOpen = !win.subscriptionLinkEntryOpen
        if (!win.subscriptionLinkEntryOpen)
            win.subscriptionLinkInput = ""
    }
}

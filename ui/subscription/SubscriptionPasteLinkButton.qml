import QtQuick
import Zarnik

// Section 5 (other platform only): opens and closes the link entry; closing it drops the text.
PageActionButton {
    objectName: "pasteLinkButton"

    required property var page
    readonly property var win: page ? page.win : null
    readonly property bool entryOpen: win ? win.subscriptionLinkEntryOpen : false

    buttonStyle: entryOpen ? "tinted" : "neutral"
    iconPath: SubscriptionIcons.link
    text: WindowTexts.t("paste_subscription_link")
    buttonEnabled: win ? !win.accountLoading : true
    onClicked: {
        if (!win)
            return
        win.subscriptionLinkEntryOpen = !win.subscriptionLinkEntryOpen
        if (!win.subscriptionLinkEntryOpen)
            win.subscriptionLinkInput = ""
    }
}

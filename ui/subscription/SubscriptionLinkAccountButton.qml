import QtQuick
import Zarnik

// Section 8: the prompt for an account linked neither to a website account nor to Telegram.
PageActionButton {
    objectName: "linkAccountButton"

    required property var page
    readonly property MainWindow win: page.win

    buttonStyle: "neutral"
    iconPath: SubscriptionIcons.link
    text: WindowTexts.t("already_subscribed_link_your_account")
    onClicked: {
        win.importOpen = true
        win.refreshAccountClicked()
    }
}

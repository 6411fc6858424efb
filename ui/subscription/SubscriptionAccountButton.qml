import QtQuick
import Zarnik

// Section 0 (other platform only): the account's title; opens the account page.
PageActionButton {
    objectName: "accountButton"

    required property var page
    readonly property var win: page ? page.win : null

    buttonStyle: "tinted"
    iconPath: SubscriptionIcons.person
    text: win ? win.accountTitle : ""
    onClicked: {
        if (!win)
            return
        win.importOpen = true
        win.refreshAccountClicked()
    }
}

import QtQuick
import Zarnik

// Section 0 (other platform only): the account's title; opens the account page.
PageActionButton {
    objectName: "accountButton"

    required property var page
    readonly property MainWindow win: page.win

    buttonStyle: "tinted"
    iconPath: SubscriptionIcons.person
    text: win.accountTitle
    onClicked: {
        win.importOpen = true
        win.refreshAccountClicked()
    }
}

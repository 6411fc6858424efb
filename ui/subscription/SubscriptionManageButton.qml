import QtQuick
import Zarnik

// Section 4: "Manage subscription" while signed in, else "Open account".
PageActionButton {
    id: button
    objectName: "manageButton"

    required property var page
    readonly property MainWindow win: page.win
    readonly property bool signedIn: win.signedIn

    buttonStyle: "filled"
    text: WindowTexts.t(signedIn ? "manage_subscription" : "open_account")
    onClicked: {
        if (win.signedIn) {
            win.manageSubscriptionClicked(false)
            return
        }
        win.importOpen = true
        win.refreshAccountClicked()
    }
}

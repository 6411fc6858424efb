import QtQuick
import Zarnik

// Slot 8 of the secondary-page host, only in the other platform's form: "Delete account"
// below the account page, which opens the confirmation in its delete mode.
PressableButton {
    objectName: "DeleteAccountRow"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    x: 22
    y: host ? host.panelHeight - 70 : -70
    width: host ? host.panelWidth - 68 : -68
    height: 48
    style: "danger"
    icon: "trash"
    label: WindowTexts.t("delete_account")
    enabled: !win.accountBusy
    onClicked: win.accountConfirmMode = 2
}

import QtQuick
import Zarnik

// Section 14: opens the devices page with its add-device panel.
PageActionButton {
    objectName: "addDeviceButton"

    required property var page
    readonly property MainWindow win: page.win

    buttonStyle: "filled"
    iconPath: SubscriptionIcons.plus
    text: WindowTexts.t("add_device")
    onClicked: {
        win.devicesOpen = true
        win.addDeviceOpen = true
    }
}

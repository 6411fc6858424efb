import QtQuick
import Zarnik

// Section 14: opens the devices page with its add-device panel.
PageActionButton {
    objectName: "addDeviceButton"

    required property var page
    readonly property var win: page ? page.win : null

    buttonStyle: "filled"
    iconPath: SubscriptionIcons.plus
    text: WindowTexts.t("add_device")
    onClicked: {
        if (!win)
            return
        win.devicesOpen = true
        win.addDeviceOpen = true
    }
}

import QtQuick
import Zarnik

// "Add device" above the devices list: opens the add-device panel.
PressableButton {
    objectName: "DevicesHeaderAction"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    x: win.windowsPlatform ? 46 : 22
    y: host ? host.contentTop : 76
    width: Math.min(win.width - 28, 580) - x - 46
    height: 48
    style: "primary"
    icon: "plus"
    label: WindowTexts.t("add_device")
    onClicked: {
        win.devicesOpen = true
        win.addDeviceOpen = true
    }
}

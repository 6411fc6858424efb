import QtQuick
import Zarnik

// "Disconnect this device?": one sentence naming the device, "Disconnect device" and "Cancel".
// The name is bound live, so a second removal never shows the first device's name.
Item {
    id: dialog
    objectName: "DisconnectDeviceDialog"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property real dialogWidth: Math.min(win.width - 28, 580) - 50
    readonly property bool disconnectAllowed: !(win.devicesOpen && win.accountLoading)

    // Below a notice already shown when the question opens. A notice that comes or goes while
    // it shows moves nothing: the buttons stay where the pointer is aimed.
    property real noticeOffset: 0
    Component.onCompleted: noticeOffset = host && host.noticeVisible ? host.noticeBandHeight : 0

    x: 25
    y: 93 + noticeOffset
    width: dialogWidth
    height: 210
    implicitHeight: body.implicitHeight + 136

    function confirm() {
        if (!disconnectAllowed)
            return
        win.removeDeviceRequested(win.deviceToDisconnect)
        win.deviceToDisconnect = ""
    }
    function cancel() {
        win.deviceToDisconnect = ""
    }

    Text {
        id: body
        objectName: "disconnectBody"
        width: dialog.dialogWidth
        text: WindowTexts.t("disconnect_device_prefix") + dialog.win.deviceToDisconnectName
              + WindowTexts.t("disconnect_device_suffix")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    PressableButton {
        objectName: "disconnectButton"
        y: body.height + 20
        width: dialog.dialogWidth
        height: 48
        style: "primary"
        label: WindowTexts.t("disconnect_device_132")
        enabled: dialog.disconnectAllowed
        onClicked: dialog.confirm()
    }
    PressableButton {
        objectName: "cancelButton"
        y: body.height + 88
        width: dialog.dialogWidth
        height: 48
        style: "plain"
        label: WindowTexts.t("cancel")
        onClicked: dialog.cancel()
    }
}

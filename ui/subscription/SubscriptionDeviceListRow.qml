import QtQuick
import Zarnik

// Section 15: one device of the subscription. The remove button names the device in the
// window; the devices page's confirmation takes it from there.
Item {
    id: row
    objectName: "deviceListRow"

    required property var page
    property int rowIndex: 0
    property var device: ({})
    readonly property MainWindow win: page.win

    width: page.sectionWidth
    height: 76

    function removeRequested() {
        if (!device)
            return
        win.deviceToDisconnect = device.id !== undefined ? String(device.id) : ""
        win.deviceToDisconnectName = device.name !== undefined ? String(device.name) : ""
    }

    DeviceRow {
        objectName: "deviceRow"
        anchors.fill: parent
        device: row.device
        onRemoveClicked: row.removeRequested()
    }
}

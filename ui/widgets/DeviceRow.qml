import QtQuick
import Zarnik

// One device of the subscription: icon, name, platform, and "This device" or a remove button.
Item {
    id: row

    // A DeviceItem: kind, id, name, platform, isCurrent, removable.
    property var device: ({})
    property bool showKindIcon: false
    signal removeClicked()

    readonly property bool isCurrent: device && device.isCurrent === true
    readonly property bool removable: device && device.removable === true
    readonly property real textWidth: Math.max(0, width - (isCurrent ? 206 : 135))
    readonly property var kindIcons: ({
        "windows": "windows", "android": "android", "android-tv": "android-tv", "apple": "apple",
        "apple-tv": "apple-tv", "ubuntu": "ubuntu", "linux": "linux", "phone": "phone",
        "tablet": "tablet", "tv": "tv"
    })
    readonly property string iconName: {
        if (!showKindIcon || !device)
            return "monitor"
        var k = String(device.kind === undefined ? "" : device.kind)
        return kindIcons.hasOwnProperty(k) ? kindIcons[k] : "monitor"
    }

    height: 76
    implicitHeight: 76

    Rectangle {
        objectName: "card"
        anchors.fill: parent
        radius: 17
        color: row.isCurrent ? ThemePalette.accentTint : ThemePalette.surface
    }

    StrokeIcon {
        id: kindIcon
        objectName: "kindIcon"
        x: 18
        y: 25.5
        width: 25
        height: 25
        name: row.iconName
        color: ThemePalette.accent
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: nameText
        objectName: "name"
        x: 58
        y: 14
        width: row.textWidth
        text: row.device && row.device.name !== undefined ? String(row.device.name) : ""
        textFormat: Text.PlainText
        font.weight: 650
        elide: Text.ElideRight
        maximumLineCount: 1
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: platformText
        objectName: "platform"
        x: 58
        y: 41
        width: row.textWidth
        text: row.device && row.device.platform !== undefined ? String(row.device.platform) : ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        active: row.isCurrent
        x: row.width - 136
        width: 118
        height: 76
        sourceComponent: Text {
            objectName: "caption"
            text: WindowTexts.t("current_device")
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: 650
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            color: ThemePalette.successText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        id: removeLoader
        active: row.removable
        x: row.width - 54
        y: 18
        width: 40
        height: 40
        sourceComponent: PressableButton {
            objectName: "removeButton"
            enabled: row.enabled
            style: "plain"
            icon: "x"
            label: ""
            accessibleLabel: WindowTexts.t("disconnect_device") + (row.device && row.device.name !== undefined ? String(row.device.name) : "")
            onClicked: row.removeClicked()
        }
    }
    readonly property Item removeButton: removeLoader.item as Item
}

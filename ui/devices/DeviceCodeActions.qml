import QtQuick
import Zarnik

// The current one-time code in large digits and "Copy code", which turns green for a moment.
Item {
    id: row
    objectName: "DeviceCodeActions"

    required property MainWindow win
    property var host
    readonly property bool copied: win.deviceCodeCopied
    property real copiedProgress: copied ? 1 : 0
    Behavior on copiedProgress {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }
    readonly property real boxWidth: Math.max(codeText.implicitWidth, width - 192)

    height: 50
    implicitWidth: codeText.implicitWidth + 192

    Rectangle {
        objectName: "codeBox"
        width: row.boxWidth
        height: 50
        radius: 13
        border.width: 0
        color: ThemePalette.surface
        Text {
            id: codeText
            objectName: "codeText"
            anchors.fill: parent
            text: row.win.deviceCode
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: 650
            font.letterSpacing: 4
            color: ThemePalette.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    PageActionButton {
        objectName: "copyCodeButton"
        x: row.boxWidth + 12
        width: 180
        buttonStyle: "neutral"
        iconPath: SubscriptionIcons.copy
        centeredGroup: true
        checkMark: true
        success: row.copiedProgress
        text: WindowTexts.t(row.copied ? "device_code_copied" : "device_code_copy")
        onClicked: row.win.copyDeviceCodeClicked()
    }
}

import QtQuick
import QtQuick.Layouts
import Zarnik

// One licence group: a pressable header that asks the core to open the group's licence file,
// and a line naming what the group covers. The window records whether the open failed.
Item {
    id: card
    objectName: "LicenseGroupCard"
    required property MainWindow win
    property string title: ""
    property string detail: ""
    property bool network: false
    property int index: 0

    readonly property real iconX: title !== "" ? 16 : (width - 22) / 2
    readonly property real titleX: title !== "" ? iconX + 34 : 12
    readonly property real titleWidth: width - titleX - 12

    implicitHeight: 48 + 5 + detailText.implicitHeight
    Layout.minimumHeight: implicitHeight
    Layout.preferredHeight: implicitHeight

    function activate() {
        // With no handler installed the answer stays false.
        win.licenseFileOpened = false
        win.openLicenseFile(network)
        win.licenseFileUnavailable = !win.licenseFileOpened
    }

    Rectangle {
        id: header
        objectName: "cardHeader"
        width: card.width
        height: 48
        radius: 15
        color: pointer.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface
        border.width: focusArea.activeFocus ? 1 : 0
        border.color: ThemePalette.accent
        Accessible.role: Accessible.Button
        Accessible.name: card.title
        Accessible.onPressAction: card.activate()

        WindowStrokeIcon {
            objectName: "cardIcon"
            x: card.iconX
            y: 13
            width: 22
            height: 22
            pathData: "M7 17 L17 7 M7 7 L17 7 L17 17"
            color: ThemePalette.text
            Accessible.role: Accessible.Graphic
        }
        Text {
            objectName: "cardTitle"
            x: card.titleX
            width: Math.max(card.titleWidth, 0)
            height: 48
            text: card.title
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: ThemePalette.text
            horizontalAlignment: card.title !== "" ? Text.AlignLeft : Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: card.title
        }
        Item {
            id: focusArea
            objectName: "cardFocus"
            anchors.fill: parent
            activeFocusOnTab: true
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    card.activate()
                } else {
                    event.accepted = false
                }
            }
        }
        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                focusArea.forceActiveFocus(Qt.MouseFocusReason)
                card.activate()
            }
        }
    }
    Text {
        id: detailText
        objectName: "cardDetail"
        y: 53
        width: card.width
        text: card.detail
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: ThemePalette.muted
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: card.detail
    }
}

import QtQuick
import Zarnik

// Inline text link acting as a button.
Item {
    id: box

    property string text: ""
    readonly property bool hovered: touch.containsMouse
    signal clicked()

    width: label.implicitWidth
    height: 22
    implicitWidth: label.implicitWidth
    implicitHeight: 22
    activeFocusOnTab: true

    Rectangle {
        objectName: "frame"
        anchors.fill: parent
        color: "transparent"
        radius: 4
        border.width: box.activeFocus ? 1 : 0
        border.color: ThemePalette.accent
    }

    Text {
        id: label
        objectName: "label"
        width: implicitWidth
        height: implicitHeight
        x: (box.width - width) / 2
        y: (22 - height) / 2
        text: box.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: 600
        verticalAlignment: Text.AlignVCenter
        color: box.hovered ? ThemePalette.text : ThemePalette.accent
        Accessible.role: Accessible.StaticText
        Accessible.name: box.text
    }

    Keys.onPressed: function(event) {
        if (KeyRules.isActivation(event)) {
            event.accepted = true
            box.clicked()
        } else {
            event.accepted = false
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            box.forceActiveFocus(Qt.MouseFocusReason)
            box.clicked()
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: clicked()
}

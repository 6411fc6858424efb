import QtQuick
import Zarnik

// The Home card that switches "Russian LTE" mode; the switch shows what the core reports.
Rectangle {
    id: card
    objectName: "lteCard"
    property var win
    readonly property color accent: win.pair("#A6B1FF", "#3049E8")
    x: 0
    y: 60
    width: win.homeCardWidth
    height: 52
    radius: 17
    color: win.pair("#292E46", "#E6E9FC")

    WindowStrokeIcon {
        x: 19
        y: 13.5
        width: 25
        height: 25
        pathData: WindowIcons.lteSignal
        color: card.accent
        Accessible.role: Accessible.Graphic
    }
    Text {
        x: 58
        y: 5
        width: win.homeCardWidth - 125
        text: WindowTexts.t("lte_mode_short")
        textFormat: Text.PlainText
        font.pixelSize: 17
        font.weight: 650
        color: card.accent
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        x: 58
        y: 29
        width: win.homeCardWidth - 125
        text: WindowTexts.t("for_mobile_networks")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: card.accent
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        id: lteSwitch
        objectName: "lteSwitch"
        x: win.homeCardWidth - 62
        y: 13
        width: 44
        height: 26
        readonly property bool checked: win.lteModeActive
        readonly property bool switchEnabled: !win.routingBusy
        property real position: checked ? 1 : 0
        Behavior on position { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }

        Accessible.role: Accessible.CheckBox
        Accessible.name: WindowTexts.t("lte_mode")
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.onPressAction: toggle()
        Accessible.onToggleAction: toggle()

        function toggle() {
            if (switchEnabled)
                win.lteModeToggled()
        }

        Rectangle {
            y: 3
            width: 44
            height: 20
            radius: 10
            color: lteSwitch.checked ? card.accent : win.pair("#36383D", "#CDD0D5")
            opacity: lteSwitch.switchEnabled ? 1 : 0.45
            Rectangle {
                objectName: "lteKnob"
                x: 2 + 14 * lteSwitch.position
                y: 2
                width: 26
                height: 16
                radius: 8
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: lteSwitch.switchEnabled
            cursorShape: Qt.PointingHandCursor
            onClicked: lteSwitch.toggle()
        }
    }
}

import QtQuick
import Zarnik

// Navigation button: icon and label on a state-coloured background, with a new-reply dot.
Item {
    id: badge

    property string icon: ""               // a StrokeIcon name
    property string label: ""
    property bool active: false
    property bool hasReply: false
    property bool wide: false
    readonly property bool hovered: touch.containsMouse
    readonly property string accessibleLabel: hasReply
        ? label + " · " + WindowTexts.t("support_has_reply") : label
    signal clicked()

    activeFocusOnTab: false

    readonly property color contentColor: active ? ThemePalette.accent : ThemePalette.muted

    Rectangle {
        id: background
        objectName: "background"
        anchors.fill: parent
        radius: 14
        color: badge.active ? ThemePalette.accentTint
                            : badge.hovered ? ThemePalette.hoverOverlay : "transparent"
    }

    StrokeIcon {
        id: iconPart
        objectName: "icon"
        x: badge.wide ? 15 : (badge.width - 24) / 2
        y: badge.wide ? (badge.height - 25) / 2 : 8
        width: 24
        height: 24
        name: badge.icon
        color: badge.contentColor
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: labelPart
        objectName: "label"
        x: badge.wide ? 50 : 0
        y: badge.wide ? 0 : 35
        width: badge.wide ? Math.max(0, badge.width - 58) : badge.width
        height: badge.wide ? badge.height : 22
        text: badge.label
        textFormat: Text.PlainText
        font.pixelSize: badge.wide ? 14 : 11
        font.weight: badge.active ? 650 : 450
        horizontalAlignment: badge.wide ? Text.AlignLeft : Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        color: badge.contentColor
        Accessible.role: Accessible.StaticText
        Accessible.name: badge.label
    }

    Rectangle {
        id: dot
        objectName: "dot"
        visible: badge.hasReply
        x: badge.width - 16
        y: 11
        width: 8
        height: 8
        radius: 4
        color: ThemePalette.warning
    }

    Keys.onPressed: function(event) {
        if (KeyRules.isActivation(event)) {
            event.accepted = true
            badge.clicked()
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
            badge.forceActiveFocus(Qt.MouseFocusReason)
            badge.clicked()
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.focusable: true
    Accessible.onPressAction: badge.clicked()
}

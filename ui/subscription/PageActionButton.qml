import QtQuick
import Zarnik

// The subscription page's button: a 48 px card with an optional 22 px icon and a one-line
// label, three styles, a busy spinner and a green success blend.
Item {
    id: button

    property string iconPath: ""            // SVG path data in a 24-unit box; empty: no icon
    property real iconStroke: 2
    property string text: ""
    property bool buttonEnabled: true
    property bool busy: false
    property real success: 0
    property string buttonStyle: "neutral"  // tinted, filled, neutral
    property string accessibleLabel: text
    // Icon and label centred together as one group (the offer row).
    property bool centeredGroup: false
    // The refresh button keeps full strength and a turning icon in more states than busy.
    property bool fullOpacity: buttonEnabled || busy
    property bool iconTurning: busy
    property bool checkMark: false
    // The devices card of the other platform: 52 px, radius 17, icon at y 15.
    property real cardHeight: 48
    property real cornerRadius: 15
    property real iconY: 13
    signal clicked()

    property real spinnerAngle: 0
    readonly property bool hasIcon: iconPath !== ""
    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    readonly property real iconX: {
        if (text === "")
            return (width - 22) / 2
        return centeredGroup ? Math.max(12, (width - 34 - labelMeasure.implicitWidth) / 2) : 16
    }
    readonly property real labelX: hasIcon && text !== "" ? iconX + 34 : 12

    readonly property color styleBackground: {
        if (buttonStyle === "filled")
            return pressed ? "#2439BF" : "#3049E8"
        if (buttonStyle === "tinted")
            return ThemePalette.accentTint
        return hovered ? ThemePalette.shade : ThemePalette.surface
    }
    readonly property color styleForeground: buttonStyle === "filled" ? "#FFFFFF"
                                             : buttonStyle === "tinted" ? ThemePalette.accent : ThemePalette.text
    readonly property color background: ThemePalette.mix(ThemePalette.successSurface, styleBackground, success)
    readonly property color labelColor: ThemePalette.mix(ThemePalette.successText, styleForeground, success)

    function activate() {
        if (buttonEnabled)
            clicked()
    }

    implicitHeight: cardHeight
    height: cardHeight
    opacity: fullOpacity ? 1.0 : 0.45 + 0.55 * success

    Text {
        id: labelMeasure
        visible: false
        text: button.text
        font.pixelSize: 14
        font.weight: 600
        textFormat: Text.PlainText
    }

    Rectangle {
        id: card
        objectName: "card"
        width: button.width
        height: button.cardHeight
        radius: button.cornerRadius
        border.width: 0
        color: button.background
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleLabel
        enabled: button.buttonEnabled
        Accessible.onPressAction: button.activate()

        Item {
            objectName: "icon"
            visible: button.hasIcon
            x: button.iconX
            y: button.iconY
            width: 22
            height: 22
            opacity: 1 - button.success
            rotation: button.iconTurning ? button.spinnerAngle : 0
            transformOrigin: Item.Center
            Accessible.role: Accessible.Graphic
            WindowStrokeIcon {
                anchors.fill: parent
                pathData: button.iconPath
                strokeWidth: button.iconStroke
                color: button.styleForeground
            }
        }
        Loader {
            objectName: "checkMarkSlot"
            active: button.checkMark && button.success > 0
            x: button.iconX
            y: button.iconY
            width: 22
            height: 22
            sourceComponent: Component {
                WindowStrokeIcon {
                    objectName: "checkMark"
                    opacity: button.success
                    pathData: "M4 12 L9 17 L20 6"
                    strokeWidth: 2.4
                    color: ThemePalette.successText
                }
            }
        }
        Text {
            objectName: "label"
            x: button.labelX
            width: Math.max(0, button.width - button.labelX - 12)
            height: button.cardHeight
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: button.labelColor
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: button.hasIcon && button.text !== "" ? Text.AlignLeft : Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: button.text
        }
        FocusScope {
            id: focusScope
            objectName: "focusScope"
            width: button.width
            height: button.cardHeight
            enabled: button.buttonEnabled
            activeFocusOnTab: false
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    button.activate()
                }
            }
        }
        MouseArea {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            enabled: button.buttonEnabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                focusScope.forceActiveFocus()
                button.activate()
            }
        }
    }

    SpinAnimation {
        objectName: "spinner"
        target: button
        property: "spinnerAngle"
        spinning: button.busy
    }
}

import QtQuick
import Zarnik

// A 44 px action of the Logs page: optional icon before a one-line label, primary (accent) or
// surface style, a turning icon while busy and a success or danger tint while done.
Item {
    id: button

    required property MainWindow win
    property string text: ""
    property string accessibleLabel: text
    property string icon: ""               // "report", "copy", "clear" or empty
    property bool primary: false
    property bool actionEnabled: true
    property bool busy: false
    property bool done: false
    property string tone: "success"        // or "danger"
    property real doneProgress: done ? 1 : 0
    property real spinnerAngle: 0
    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    readonly property real iconX: text !== "" ? 16 : (width - 22) / 2
    readonly property real labelX: icon !== "" && text !== "" ? iconX + 34 : 12
    signal clicked()

    height: 44
    opacity: (actionEnabled || busy || done) ? 1 : 0.45 + 0.55 * doneProgress

    Behavior on doneProgress {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    function pair(dark, light) { return win.pair(dark, light) }
    function mix(a, b, t) { return win.mix(a, b, t) }

    readonly property color baseColor: primary ? (pressed ? "#2439BF" : "#3049E8")
                                               : (hovered && actionEnabled ? ThemePalette.shade : ThemePalette.surface)
    readonly property color tintColor: tone === "danger" ? ThemePalette.errorSurface : ThemePalette.successSurface
    readonly property color baseText: primary ? "#FFFFFF" : ThemePalette.text
    readonly property color tintText: tone === "danger" ? ThemePalette.errorText : ThemePalette.successText
    readonly property color labelColor: mix(tintText, baseText, doneProgress)

    SpinAnimation {
        objectName: "spinner"
        target: button
        property: "spinnerAngle"
        spinning: button.busy
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        radius: 15
        border.width: 0
        color: button.mix(button.tintColor, button.baseColor, button.doneProgress)
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleLabel
        Accessible.description: button.actionEnabled ? "true" : "false"
        Accessible.onPressAction: if (button.actionEnabled) button.clicked()

        Loader {
            objectName: "iconSlot"
            active: button.icon !== ""
            x: button.iconX
            y: 11
            width: 22
            height: 22
            sourceComponent: LogsButtonIcon {
                objectName: "buttonIcon"
                kind: button.icon
                tint: button.primary ? "#FFFFFF" : ThemePalette.text
                angle: button.spinnerAngle
                turning: button.busy
                opacity: button.primary ? 1 : 1 - button.doneProgress
            }
        }

        Loader {
            objectName: "doneMarkSlot"
            active: button.doneProgress > 0
            x: button.iconX
            y: 11
            width: 22
            height: 22
            sourceComponent: LogsCheckMark {
                objectName: "doneMark"
                tint: button.tintText
                opacity: button.doneProgress
            }
        }

        Text {
            objectName: "label"
            x: button.labelX
            y: 0
            width: Math.max(0, button.width - button.labelX - 12)
            height: 44
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            maximumLineCount: 1
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: button.icon !== "" && button.text !== "" ? Text.AlignLeft : Text.AlignHCenter
            color: button.labelColor
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    FocusScope {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: false
        enabled: button.actionEnabled
        Keys.onPressed: function (event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                button.clicked()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        enabled: button.actionEnabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            focusArea.forceActiveFocus(Qt.MouseFocusReason)
            button.clicked()
        }
    }
}

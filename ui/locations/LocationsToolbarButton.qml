import QtQuick
import Zarnik

// One action of the locations toolbar: icon, label, busy spinner and a short done state.
Item {
    id: button

    required property MainWindow win
    property string label: ""
    property string accessibleLabel: label
    property string iconName: ""          // "signal-bars" or "circular-arrows"
    property bool actionEnabled: true
    property bool busy: false
    property bool done: false
    property real spinnerAngle: 0
    property real doneProgress: done ? 1 : 0
    readonly property bool hovered: touch.containsMouse
    readonly property real iconX: label !== "" ? 16 : (width - 22) / 2
    readonly property real labelX: label !== "" ? iconX + 34 : 12
    signal activated()

    Behavior on doneProgress {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    function pair(dark, light) { return win.pair(dark, light) }
    function mix(a, b, t) { return win.mix(a, b, t) }

    function run() {
        if (actionEnabled)
            activated()
    }

    height: 48
    opacity: (actionEnabled || busy || done) ? 1 : 0.45 + 0.55 * doneProgress

    // The busy turn, kept where it stopped.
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
        color: button.mix(ThemePalette.successSurface,
                          button.hovered ? button.win.surfaceColor : ThemePalette.surface,
                          button.doneProgress)
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleLabel
        Accessible.description: button.actionEnabled ? "true" : "false"
        Accessible.onPressAction: button.run()

        LocationsButtonIcon {
            x: button.iconX
            y: 13
            win: button.win
            iconName: button.iconName
            active: button.busy || button.done
            angle: button.spinnerAngle
            opacity: 1 - button.doneProgress
        }

        Loader {
            objectName: "doneMarkSlot"
            active: button.doneProgress > 0
            x: button.iconX
            y: 13
            width: 22
            height: 22
            sourceComponent: LocationsDoneMark {
                win: button.win
                opacity: button.doneProgress
            }
        }

        Text {
            objectName: "label"
            x: button.labelX
            y: 0
            width: Math.max(0, button.width - button.labelX - 12)
            height: 48
            text: button.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: button.iconName !== "" ? Text.AlignLeft : Text.AlignHCenter
            elide: Text.ElideRight
            color: button.mix(ThemePalette.successText, ThemePalette.text, button.doneProgress)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        FocusScope {
            id: focusScope
            objectName: "focusScope"
            anchors.fill: parent
            Keys.onPressed: function (event) {
                if (button.actionEnabled && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                             || event.key === Qt.Key_Enter)) {
                    button.activated()
                    event.accepted = true
                } else {
                    event.accepted = false
                }
            }
        }

        MouseArea {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                if (!button.actionEnabled)
                    return
                focusScope.forceActiveFocus()
                button.activated()
            }
        }
    }
}

import QtQuick
import Zarnik

// The one button of the window's dialogs: rounded, with an optional picture and a one-line label,
// neutral or primary, with an optional focus ring, a busy state and a picture spinner.
Item {
    id: button

    property string label: ""
    property string accessibleLabel: label
    property string picture: ""
    property string busyPicture: ""
    // tint pair, dark first as the window's pair() takes it
    property color tintDark: "#F4F4EE"
    property color tintLight: "#20221F"
    property bool primary: false
    property bool focusRing: false
    property bool tabStop: false
    property bool focusOnClick: false
    property bool busy: false
    property bool dimWhenBusy: false
    property bool spinnerRunning: false
    signal action()

    property real spinnerAngle: 0
    readonly property bool hovered: pointer.containsMouse
    readonly property bool pressed: pointer.pressed
    readonly property bool focused: keyArea.activeFocus
    readonly property string pictureInForce: busy && busyPicture !== "" ? busyPicture : picture
    readonly property bool hasPicture: pictureInForce !== ""
    readonly property real labelWidth: labelText.implicitWidth
    readonly property real iconX: !hasPicture ? 0
                                 : label !== "" ? Math.max((width - 34 - labelWidth) / 2, 12)
                                 : (width - 22) / 2
    readonly property real labelBoxX: hasPicture && label !== "" ? iconX + 34 : 12
    readonly property real labelBoxWidth: Math.max(width - 12 - labelBoxX, 0)

    function pair(dark, light) { return ThemePalette.mix(dark, light, ThemePalette.darkFactor) }
    function activate() {
        if (!busy)
            action()
    }
    function focusButton() { keyArea.forceActiveFocus() }

    SpinAnimation {
        objectName: "spinner"
        target: button
        property: "spinnerAngle"
        spinning: button.spinnerRunning
    }

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.onPressAction: activate()

    Item {
        objectName: "opacityLayer"
        anchors.fill: parent
        opacity: button.busy && button.dimWhenBusy ? 0.45 : 1

        Rectangle {
            objectName: "buttonRect"
            anchors.fill: parent
            radius: 15
            color: button.primary ? (button.pressed ? "#2439BF" : "#3049E8")
                                  : (button.hovered ? ThemePalette.hoverFill : ThemePalette.surface)
            border.width: button.focusRing && button.focused ? 1 : 0
            border.color: ThemePalette.accent

            Loader {
                objectName: "pictureSlot"
                active: button.hasPicture
                x: button.iconX
                y: (button.height - 22) / 2
                sourceComponent: Component {
                    DialogButtonIcon {
                        picture: button.pictureInForce
                        tint: button.pair(button.tintDark, button.tintLight)
                        angle: button.busy && button.busyPicture !== "" ? button.spinnerAngle : 0
                    }
                }
            }

            Text {
                id: labelText
                objectName: "label"
                x: button.labelBoxX
                width: button.labelBoxWidth
                height: button.height
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                color: button.primary ? "#FFFFFF" : ThemePalette.text
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: button.hasPicture ? Text.AlignLeft : Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: button.label
            }

            Item {
                id: keyArea
                objectName: "keyArea"
                anchors.fill: parent
                enabled: !button.busy
                activeFocusOnTab: button.tabStop
                Keys.onPressed: function (event) {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        button.activate()
                    } else {
                        event.accepted = false
                    }
                }
            }

            MouseArea {
                id: pointer
                objectName: "pointer"
                anchors.fill: parent
                enabled: !button.busy
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (button.focusOnClick)
                        keyArea.forceActiveFocus(Qt.MouseFocusReason)
                    button.activate()
                }
            }
        }
    }
}

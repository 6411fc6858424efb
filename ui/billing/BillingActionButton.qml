import QtQuick
import Zarnik

// The 48 px action button of the billing status area: primary (accent fill) or secondary,
// an optional spinning refresh icon while `loading`, Space and Return while focused.
Item {
    id: button

    property string text: ""
    property bool primary: false
    property bool loading: false
    property real spinnerAngle: 0
    signal clicked()

    implicitHeight: 48
    height: 48
    readonly property bool iconShown: loading
    readonly property real iconX: text !== "" ? 16 : (width - 22) / 2
    readonly property real labelX: iconShown && text !== "" ? iconX + 34 : 12
    readonly property color labelColor: primary ? "#FFFFFF" : ThemePalette.text

    function activate() {
        if (button.enabled)
            button.clicked()
    }

    Item {
        id: layer
        objectName: "opacityLayer"
        width: button.width
        height: 48
        // A busy button keeps full opacity; a plainly disabled one is dimmed.
        opacity: (!button.enabled && !button.loading) ? 0.45 : 1.0

        Rectangle {
            id: body
            objectName: "body"
            width: button.width
            height: 48
            radius: 15
            border.width: focusScope.activeFocus ? 1 : 0
            border.color: ThemePalette.accent
            color: button.primary ? (touch.pressed ? "#2439BF" : "#3049E8")
                                  : (touch.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface)
            Accessible.role: Accessible.Button
            Accessible.name: button.text
            Accessible.focusable: true
            Accessible.onPressAction: button.activate()

            BillingIcon {
                objectName: "loadingIcon"
                visible: button.iconShown
                x: button.iconX
                y: 13
                width: 22
                height: 22
                name: "refresh"
                color: button.labelColor
                rotation: button.loading ? button.spinnerAngle : 0
            }
            Text {
                objectName: "label"
                x: button.labelX
                y: 0
                width: Math.max(0, button.width - button.labelX - 12)
                height: 48
                text: button.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: button.iconShown && button.text !== "" ? Text.AlignLeft : Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                color: button.labelColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            FocusScope {
                id: focusScope
                objectName: "focusScope"
                anchors.fill: parent
                enabled: button.enabled
                activeFocusOnTab: true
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
                enabled: button.enabled
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    focusScope.forceActiveFocus(Qt.MouseFocusReason)
                    button.clicked()
                }
            }
        }
    }

    SpinAnimation {
        objectName: "spinner"
        target: button
        property: "spinnerAngle"
        spinning: button.loading
    }
}

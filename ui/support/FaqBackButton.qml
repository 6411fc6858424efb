import QtQuick
import Zarnik

// The way back from the chat side to the help centre.
Item {
    id: button
    objectName: "faqBackButton"
    required property MainWindow win

    readonly property string label: WindowTexts.t("frequently_asked_questions")
    readonly property bool busy: false
    readonly property bool hovered: touch.containsMouse
    property real spinnerAngle: 0

    // 184 wide, or wider where its label needs it: the label never elides.
    readonly property real labelNeeded: Math.ceil(labelText.implicitWidth)

    x: 0
    y: 0
    width: Math.max(184, 50 + labelNeeded + 12)
    height: 40
    opacity: 1.0

    function activated() {
        win.supportChatOpen = false
    }

    SpinAnimation {
        target: button
        property: "spinnerAngle"
        spinning: button.busy
    }

    Rectangle {
        objectName: "faqBackSurface"
        width: button.width
        height: 40
        radius: 15
        border.width: 0
        color: button.hovered ? ThemePalette.shade : ThemePalette.surface
        Accessible.role: Accessible.Button
        Accessible.name: button.label
        Accessible.description: "true"
        Accessible.onPressAction: button.activated()

        Item {
            x: 16
            y: 9
            width: 22
            height: 22
            Item {
                anchors.fill: parent
                transform: Rotation { origin.x: 11; origin.y: 11; angle: 0 }
                StrokeIcon {
                    width: 22
                    height: 22
                    name: "arrow-left"
                    color: ThemePalette.text
                    Accessible.ignored: true
                }
            }
        }
        Text {
            id: labelText
            objectName: "faqBackLabel"
            x: 50
            width: button.width - 62
            height: 40
            text: button.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: ThemePalette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: button.label
        }
        Item {
            id: focusArea
            objectName: "faqBackFocus"
            anchors.fill: parent
            activeFocusOnTab: false
            Keys.onPressed: function(event) {
                if (KeyRules.isActivation(event)) {
                    event.accepted = true
                    button.activated()
                } else {
                    event.accepted = false
                }
            }
        }
        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                focusArea.forceActiveFocus()
                button.activated()
            }
        }
    }
}

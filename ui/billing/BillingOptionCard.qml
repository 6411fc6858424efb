import QtQuick
import Zarnik

// One selectable option of the payment form, 56 high: a semi-bold title, an optional muted
// detail and an optional icon. It never selects itself; the list decides what a click means.
Item {
    id: card

    property string title: ""
    property string detail: ""
    property string icon: ""
    property bool iconKeepsColours: false
    property bool selected: false
    signal clicked()

    function activate() {
        if (card.enabled)
            card.clicked()
    }

    height: 56
    implicitHeight: 56
    readonly property bool hasIcon: icon !== ""
    readonly property real textX: hasIcon ? 43 : 12
    readonly property int animationMs: 180
    opacity: (enabled || selected) ? 1.0 : 0.57

    Rectangle {
        id: box
        objectName: "box"
        width: card.width
        height: 56
        radius: 12
        border.width: focusHandler.activeFocus ? 1 : 0
        border.color: ThemePalette.accent
        color: card.selected ? ThemePalette.accentTint : (touch.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface)
        Behavior on color { ColorAnimation { duration: card.animationMs; easing.type: Easing.InOutCubic } }
        Accessible.role: Accessible.Button
        Accessible.checkable: true
        Accessible.checked: card.selected
        Accessible.name: card.detail !== "" ? card.title + ", " + card.detail : card.title
        Accessible.focusable: true
        Accessible.onPressAction: card.activate()

        BillingIcon {
            objectName: "icon"
            visible: card.hasIcon
            x: 12
            y: 17
            width: 22
            height: 22
            name: card.icon
            ownColours: card.selected && card.iconKeepsColours
            color: card.selected ? ThemePalette.accent : ThemePalette.muted
        }
        Text {
            objectName: "title"
            x: card.textX
            y: card.detail !== "" ? 9 : 0
            width: Math.max(0, card.width - card.textX - 10)
            height: card.detail !== "" ? 19 : 56
            text: card.title
            textFormat: Text.PlainText
            font.pixelSize: card.hasIcon ? 13 : 14
            font.weight: 650
            verticalAlignment: Text.AlignVCenter
            wrapMode: card.detail === "" ? Text.WordWrap : Text.NoWrap
            elide: Text.ElideRight
            color: card.selected ? ThemePalette.accent : ThemePalette.text
            Behavior on color { ColorAnimation { duration: card.animationMs; easing.type: Easing.InOutCubic } }
            Accessible.role: Accessible.StaticText
            Accessible.name: card.title
        }
        Text {
            objectName: "detail"
            visible: card.detail !== ""
            x: card.textX
            y: 30
            width: Math.max(0, card.width - card.textX - 10)
            height: 18
            text: card.detail
            textFormat: Text.PlainText
            font.pixelSize: 12
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: card.detail
        }
        FocusScope {
            id: focusHandler
            objectName: "focusHandler"
            anchors.fill: parent
            enabled: card.enabled
            activeFocusOnTab: true
            Keys.onPressed: function (event) {
                if (KeyRules.isActivation(event)) {
                    event.accepted = true
                    card.clicked()
                } else {
                    event.accepted = false
                }
            }
        }
        MouseArea {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            enabled: card.enabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                focusHandler.forceActiveFocus(Qt.MouseFocusReason)
                card.clicked()
            }
        }
    }
}

import QtQuick
import Zarnik

// Section 10 (other platform only): the WhiteList allowance left, its explanation on request,
// and the allowlist-limit reset.
Rectangle {
    id: card
    objectName: "allowlistCard"

    required property var page
    readonly property MainWindow win: page.win
    property bool explanationOpen: false
    readonly property real explanationHeight: explanationOpen ? explanation.implicitHeight + 10 : 0
    readonly property real whatWidth: whatLabel.implicitWidth + 24
    readonly property string remaining: win.allowlistRemainingText
    readonly property bool limitReached: win.allowlistLimitReached

    height: 158 + explanationHeight
    radius: 17
    border.width: 0
    color: ThemePalette.surface

    // The window's action button as these two need it: no icon, never busy, always enabled.
    component CardButton: Rectangle {
        id: b
        property string label: ""
        property color labelColor: ThemePalette.text
        property color restColor: "transparent"
        property color hoverColor: "transparent"
        signal activated()
        readonly property bool hovered: area.containsMouse
        border.width: 0
        color: hovered ? hoverColor : restColor
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: b.activated()
        Text {
            x: 12
            width: Math.max(0, b.width - 24)
            height: b.height
            text: b.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            color: b.labelColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FocusScope {
            id: scope
            anchors.fill: parent
            activeFocusOnTab: false
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    b.activated()
                }
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                scope.forceActiveFocus()
                b.activated()
            }
        }
    }

    Text {
        objectName: "allowlistTitle"
        x: 20
        y: 15
        width: Math.max(0, card.width - card.whatWidth - 52)
        height: 28
        text: WindowTexts.t("allowlist")
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.weight: 650
        color: ThemePalette.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: whatLabel
        visible: false
        text: WindowTexts.t("what_is_this")
        font.pixelSize: 14
        font.weight: 600
        textFormat: Text.PlainText
    }
    CardButton {
        objectName: "whatIsThisButton"
        x: card.width - card.whatWidth - 20
        y: 13
        width: card.whatWidth
        height: 32
        radius: 10
        label: WindowTexts.t("what_is_this")
        labelColor: ThemePalette.accent
        restColor: card.explanationOpen ? ThemePalette.accentTint : "transparent"
        hoverColor: card.explanationOpen ? ThemePalette.accentTint : ThemePalette.hoverOverlay
        onActivated: card.explanationOpen = !card.explanationOpen
    }
    Item {
        objectName: "explanationClip"
        width: 0
        height: 0
        clip: !card.explanationOpen
        Text {
            id: explanation
            objectName: "explanation"
            x: 20
            y: 51
            width: Math.max(0, card.width - 40)
            text: WindowTexts.t("allowlist_explanation")
            textFormat: Text.PlainText
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Item {
        objectName: "dataRow"
        x: 20
        y: 53 + card.explanationHeight
        width: Math.max(0, card.width - 40)
        height: 29
        Text {
            objectName: "remainingLabel"
            width: Math.max(0, parent.width - value.width - 12)
            height: 29
            text: WindowTexts.t("allowlist_traffic_remaining")
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: ThemePalette.muted
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: value
            objectName: "remainingValue"
            x: parent.width - width
            width: implicitWidth
            height: 29
            text: card.remaining !== "" ? card.remaining : "\u2014"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: 650
            color: card.limitReached ? ThemePalette.danger : ThemePalette.successText
            verticalAlignment: Text.AlignVCenter
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    CardButton {
        objectName: "allowlistResetButton"
        x: 20
        y: 94 + card.explanationHeight
        width: Math.max(0, card.width - 40)
        height: 46
        radius: 15
        label: WindowTexts.t("reset_allowlist_limit")
        labelColor: ThemePalette.text
        restColor: ThemePalette.separator
        hoverColor: ThemePalette.mix(ThemePalette.text, ThemePalette.separator, 0.025)
        onActivated: card.win.manageSubscriptionClicked(true)
    }
}

import QtQuick
import QtQuick.Layouts
import Zarnik

// One routing mode: a selection ring, the mode's title and description. A click asks the core
// to switch to this mode; the selection follows routing-mode.
Item {
    id: card
    objectName: "RoutingModeCard"
    required property MainWindow win
    property int modeIndex: 0
    property string title: ""
    property string description: ""
    // the page's content width W
    property real pageContentWidth: 0

    readonly property bool isSelected: Math.abs(win.routingMode - modeIndex) < 0.000001
    readonly property real contentWidth: pageContentWidth - 94
    readonly property real titleHeight: titleText.implicitHeight
    readonly property real descriptionHeight: descriptionText.implicitHeight
    readonly property real cardHeight: Math.max(92, titleHeight + descriptionHeight + 39)
    readonly property string accessibleLabel: title + (isSelected ? WindowTexts.t("selected") : "")

    implicitHeight: cardHeight
    Layout.minimumHeight: cardHeight
    Layout.maximumHeight: cardHeight
    Layout.preferredHeight: cardHeight
    Layout.fillWidth: true

    function choose() {
        if (!win.routingBusy)
            win.routingModeSelected(modeIndex)
    }

    Item {
        objectName: "dimmingLayer"
        anchors.fill: parent
        opacity: card.win.routingBusy ? 0.55 : 1

        Rectangle {
            objectName: "cardFace"
            width: card.pageContentWidth - 24
            height: card.cardHeight
            radius: 17
            color: card.isSelected ? ThemePalette.accentTint
                                   : pointer.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface
            Accessible.role: Accessible.Button
            Accessible.name: card.accessibleLabel
            Accessible.onPressAction: card.choose()

            Rectangle {
                objectName: "selectionRing"
                x: 18
                y: 19
                width: 20
                height: 20
                radius: 10
                color: "transparent"
                border.width: 1.5
                border.color: card.isSelected ? ThemePalette.accent : ThemePalette.muted
                Loader {
                    objectName: "selectionDotSlot"
                    active: card.isSelected
                    x: 5
                    y: 5
                    sourceComponent: Component {
                        Rectangle {
                            objectName: "selectionDot"
                            width: 10
                            height: 10
                            radius: 5
                            color: ThemePalette.accent
                        }
                    }
                }
            }
            Text {
                id: titleText
                objectName: "modeTitle"
                x: 52
                y: 16
                width: card.contentWidth
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: 650
                wrapMode: Text.WordWrap
                color: ThemePalette.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: descriptionText
                objectName: "modeDescription"
                x: 52
                y: 16 + card.titleHeight + 7
                width: card.contentWidth
                text: card.description
                textFormat: Text.PlainText
                font.pixelSize: 13
                wrapMode: Text.WordWrap
                color: ThemePalette.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            MouseArea {
                id: pointer
                objectName: "cardPointer"
                anchors.fill: parent
                enabled: !card.win.routingBusy
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: card.win.routingModeSelected(card.modeIndex)
            }
        }
    }
}

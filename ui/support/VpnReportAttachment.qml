import QtQuick
import Zarnik

// The attachment menu's card with its one "VPN report" entry (builds with windowsPlatform only).
Item {
    id: card
    objectName: "vpnReportAttachment"
    required property MainWindow win
    property var chat
    // The support page's height.
    property real pageHeight: 0

    readonly property string label: WindowTexts.t("vpn_report")
    readonly property bool entryEnabled: !win.reportBusy && !win.supportSendBlocked && !win.supportReportSending
    readonly property bool busy: win.supportReportSending
    readonly property bool hovered: touch.containsMouse
    property real spinnerAngle: 0

    x: 0
    y: pageHeight - 116
    width: 176
    height: 58

    onHoveredChanged: if (chat) chat.attachMenuHovered = hovered

    function activated() {
        if (chat) {
            chat.attachmentsOpen = false
            chat.attachMenuHovered = false
            chat.focusComposer()
        }
        win.sendVpnReport()
    }

    SpinAnimation {
        objectName: "spinner"
        target: card
        property: "spinnerAngle"
        spinning: card.busy
    }

    Rectangle {
        objectName: "shadow"
        x: 0
        y: 4
        width: 176
        height: 58
        radius: 16
        color: "#22000000"
    }
    Rectangle {
        width: 176
        height: 58
        radius: 16
        border.width: 0
        color: ThemePalette.dialogSurface
    }
    Item {
        objectName: "entryLayer"
        x: 6
        y: 6
        width: 164
        height: 46
        opacity: card.entryEnabled || card.busy ? 1.0 : 0.45
        Rectangle {
            id: entry
            objectName: "entry"
            width: 164
            height: 46
            radius: 15
            border.width: 0
            color: card.hovered ? ThemePalette.shade : ThemePalette.surface
            Item {
                x: 16
                y: 12
                width: 22
                height: 22
                Item {
                    anchors.fill: parent
                    transform: Rotation { origin.x: 11; origin.y: 11; angle: card.busy ? card.spinnerAngle : 0 }
                    StrokeIcon {
                        width: 22
                        height: 22
                        name: "shield-check"
                        color: ThemePalette.text
                        Accessible.ignored: true
                    }
                }
            }
            Text {
                x: 50
                width: 102
                height: 46
                text: card.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                color: ThemePalette.text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: card.label
            }
            Item {
                id: focusArea
                objectName: "focusArea"
                anchors.fill: parent
                enabled: card.entryEnabled
                activeFocusOnTab: false
                Keys.onPressed: function(event) {
                    if (KeyRules.isActivation(event)) {
                        event.accepted = true
                        card.activated()
                    } else {
                        event.accepted = false
                    }
                }
            }
            MouseArea {
                id: touch
                anchors.fill: parent
                enabled: card.entryEnabled
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    focusArea.forceActiveFocus()
                    card.activated()
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: card.label
            Accessible.description: card.entryEnabled ? "true" : "false"
            Accessible.onPressAction: if (card.entryEnabled) card.activated()
        }
    }
}

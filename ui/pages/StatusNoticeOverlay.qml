import QtQuick
import Zarnik

// The status notice as a card at the top centre, with an icon by kind and a close button. The
// core owns the notice; the card only follows notice-text and asks the core to clear it.
Item {
    id: overlay
    objectName: "StatusNoticeOverlay"
    // the MainWindow root
    required property MainWindow win
    anchors.fill: parent

    readonly property bool noticeShown: win.noticeText !== "" && !win.requestPending
    property real noticeAppear: noticeShown ? 1 : 0
    Behavior on noticeAppear {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1.0, 0.32, 1.0, 1, 1] }
    }
    property string noticeDisplayText: ""
    readonly property real noticeTextHeight: noticeTextItem.implicitHeight
    readonly property int kind: win.noticeKind
    readonly property color noticeForeground: win.noticeAccent
    readonly property color cardBackground: win.noticeSurface
    readonly property real cardWidth: Math.min(win.width - 32, 536)
    readonly property real cardHeight: Math.max(noticeTextHeight + 20, 42)

    function noticeDismiss() { win.stateFlagAction() }

    Component.onCompleted: noticeDisplayText = win.noticeText
    Connections {
        target: overlay.win
        function onNoticeTextChanged() {
            if (overlay.win.noticeText !== "")
                overlay.noticeDisplayText = overlay.win.noticeText
        }
    }

    Item {
        id: card
        objectName: "noticeCard"
        x: (overlay.win.width - width) / 2
        y: 16
        width: overlay.cardWidth
        height: overlay.cardHeight
        opacity: overlay.noticeAppear
        // at zero it is neither drawn nor hit
        visible: overlay.noticeAppear > 0

        Rectangle {
            objectName: "cardBackground"
            y: -5 * (1 - overlay.noticeAppear)
            width: card.width
            height: card.height
            radius: 10
            color: overlay.cardBackground

            WindowStrokeIcon {
                objectName: "kindIcon"
                x: 12
                y: (card.height - 19) / 2
                width: 19
                height: 19
                pathData: WindowIcons.noticeIcon(overlay.kind)
                color: overlay.noticeForeground
                Accessible.ignored: true
            }
            Text {
                id: noticeTextItem
                objectName: "noticeText"
                x: 41
                y: (card.height - height) / 2
                width: Math.max(card.width - 81, 0)
                height: implicitHeight
                text: overlay.noticeDisplayText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: 600
                color: overlay.noticeForeground
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: overlay.noticeDisplayText
            }
            Rectangle {
                id: closeButton
                objectName: "noticeClose"
                x: card.width - 34
                y: (card.height - 28) / 2
                width: 28
                height: 28
                radius: 7
                color: closePointer.containsMouse || closeKeys.activeFocus
                       ? ThemePalette.withOpacity(overlay.noticeForeground, 0.12) : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: WindowTexts.t("close")
                Accessible.onPressAction: if (overlay.noticeShown) overlay.noticeDismiss()

                WindowStrokeIcon {
                    x: 6
                    y: 6
                    width: 16
                    height: 16
                    pathData: "M6 6 L18 18 M18 6 L6 18"
                    color: overlay.noticeForeground
                }
                Item {
                    id: closeKeys
                    objectName: "noticeCloseKeys"
                    anchors.fill: parent
                    enabled: overlay.noticeShown
                    activeFocusOnTab: true
                    Keys.onPressed: function (event) {
                        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            event.accepted = true
                            overlay.noticeDismiss()
                        }
                    }
                }
                MouseArea {
                    id: closePointer
                    anchors.fill: parent
                    enabled: overlay.noticeShown
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        closeKeys.forceActiveFocus(Qt.MouseFocusReason)
                        overlay.noticeDismiss()
                    }
                }
            }
        }
    }
}

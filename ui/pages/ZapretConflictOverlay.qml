import QtQuick
import QtQuick.Layouts
import Zarnik

// The modal warning that the Zapret tool may interfere with the VPN. It only shows window values
// and raises window callbacks; nothing on this platform opens it.
Item {
    id: overlay
    objectName: "ZapretConflictOverlay"
    // the MainWindow root
    required property MainWindow win
    anchors.fill: parent

    readonly property real panelWidth: Math.min(win.width - 40, 534)
    readonly property real contentWidth: panelWidth - 48
    readonly property string closeLabel: WindowTexts.t("close")
    readonly property string stopLabel: WindowTexts.t("zapret_stop")
    readonly property string continueLabel: WindowTexts.t(win.zapretConnectPending ? "zapret_connect_anyway" : "zapret_continue")

    Component.onCompleted: closeButton.focusButton()

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: "#99000000"
        MouseArea {
            objectName: "pointerBlocker"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: function (wheel) { wheel.accepted = true }
        }
    }

    Rectangle {
        id: panel
        objectName: "ZapretConflictDialog"
        width: overlay.panelWidth
        height: column.implicitHeight + 48
        x: (overlay.win.width - width) / 2
        y: (overlay.win.height - height) / 2
        radius: 25
        color: ThemePalette.dialogSurface

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: overlay.contentWidth
            spacing: 14

            RowLayout {
                objectName: "headerRow"
                Layout.fillWidth: true
                spacing: 10
                WindowStrokeIcon {
                    objectName: "warningIcon"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    Layout.alignment: Qt.AlignVCenter
                    pathData: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7v6M12 17h.01"
                    color: ThemePalette.warning
                    Accessible.role: Accessible.Graphic
                }
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    text: WindowTexts.t("zapret_conflict_title")
                    textFormat: Text.PlainText
                    font.pixelSize: 23
                    font.weight: 700
                    color: ThemePalette.text
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                DialogActionButton {
                    id: closeButton
                    objectName: "zapretClose"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    accessibleLabel: overlay.closeLabel
                    picture: "cross"
                    tintDark: "#F4F4EE"
                    tintLight: "#20221F"
                    focusOnClick: true
                    busy: overlay.win.zapretActionBusy
                    dimWhenBusy: true
                    onAction: overlay.win.zapretDialogClosed()
                }
            }
            Text {
                objectName: "description"
                Layout.fillWidth: true
                text: WindowTexts.t("zapret_conflict_description")
                textFormat: Text.PlainText
                color: ThemePalette.muted
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "statusRow"
                visible: overlay.win.zapretStatusText !== ""
                Layout.fillWidth: true
                text: overlay.win.zapretStatusText
                textFormat: Text.PlainText
                font.weight: 650
                color: ThemePalette.text
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "errorRow"
                visible: overlay.win.zapretErrorText !== ""
                Layout.fillWidth: true
                text: overlay.win.zapretErrorText
                textFormat: Text.PlainText
                color: ThemePalette.danger
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            DialogActionButton {
                objectName: "zapretStop"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                label: overlay.stopLabel
                picture: "power"
                busyPicture: "refresh"
                tintDark: "#FFFFFF"
                tintLight: "#FFFFFF"
                primary: true
                focusRing: true
                tabStop: true
                busy: overlay.win.zapretActionBusy
                spinnerRunning: overlay.win.zapretActionBusy
                onAction: overlay.win.zapretStopClicked()
            }
            DialogActionButton {
                objectName: "zapretContinue"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                label: overlay.continueLabel
                focusRing: true
                tabStop: true
                busy: overlay.win.zapretActionBusy
                dimWhenBusy: true
                onAction: overlay.win.zapretContinueClicked()
            }
        }
    }
}

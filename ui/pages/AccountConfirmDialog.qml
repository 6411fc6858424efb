import QtQuick
import Zarnik

// Slot 9 of the secondary-page host: confirms signing out (mode 1) or preparing the request to
// delete the account (mode 2). The dialog acts only through the window's callbacks.
Item {
    id: dialog
    objectName: "AccountConfirmDialog"

    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property int mode: win.accountConfirmMode
    readonly property bool deleteMode: mode === 2
    readonly property bool signingOut: win.signingOut
    readonly property bool windowsPlatform: win.windowsPlatform
    readonly property bool actionEnabled: !win.accountBusy && win.accountPresent
    readonly property real overflow: Math.max(flick.contentHeight - flick.height, 0)

    x: 22
    y: host ? host.contentTop : 76
    width: Math.min(win.width - 28, 580) - 44
    height: host ? host.panelHeight - host.contentTop - 22 : -22

    function pair(dark, light) { return win.pair(dark, light) }

    Flickable {
        id: flick
        objectName: "confirmScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight)
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        onContentHeightChanged: contentY = Math.min(contentY, Math.max(0, contentHeight - height))

        Column {
            id: column
            objectName: "confirmColumn"
            width: Math.max(0, flick.width - 24)
            spacing: 16

            Text {
                objectName: "bodyText"
                width: column.width
                text: WindowTexts.t(dialog.deleteMode ? "delete_account_confirm_body" : "sign_out_confirm_body")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: ThemePalette.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                objectName: "buttonRow"
                width: column.width
                height: 48
                readonly property real cellWidth: (width - 12) / 2

                PressableButton {
                    objectName: "cancelButton"
                    width: parent.cellWidth
                    height: 48
                    label: WindowTexts.t("cancel")
                    enabled: !dialog.signingOut
                    onClicked: dialog.win.accountConfirmMode = 0
                }
                PressableButton {
                    id: confirm
                    objectName: "confirmButton"
                    x: parent.cellWidth + 12
                    width: parent.cellWidth
                    height: 48
                    style: dialog.mode === 2 ? "danger" : dialog.mode === 1 ? "primary" : "plain"
                    icon: dialog.signingOut ? "refresh" : dialog.deleteMode ? "trash" : "log-out"
                    label: WindowTexts.t(dialog.deleteMode ? "delete_account_request_action" : "sign_out")
                    enabled: dialog.actionEnabled
                    busy: dialog.signingOut
                    opacity: (enabled || dialog.signingOut) ? 1.0 : 0.45
                    // The mode's icon comes back unturned once the sign-out ends.
                    onBusyChanged: if (!busy) spinnerAngle = 0
                    onClicked: {
                        if (dialog.mode === 2)
                            dialog.win.deleteAccountRequested()
                        else if (dialog.mode === 1)
                            dialog.win.signOutConfirmed()
                    }
                }
            }
            Text {
                objectName: "errorText"
                visible: text !== ""
                width: column.width
                text: dialog.win.loadErrorText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: ThemePalette.danger
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "standardScrollBarSlot"
        active: !dialog.windowsPlatform
        source: "../account/AccountStandardScrollBar.qml"
        onLoaded: item.list = flick
    }
    Loader {
        objectName: "thinScrollBarSlot"
        active: dialog.windowsPlatform && dialog.overflow > 0
        anchors.fill: parent
        sourceComponent: Item {
            AccountPageScrollBar {
                win: dialog.win
                list: flick
            }
        }
    }
}

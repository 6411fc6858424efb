import QtQuick
import QtQuick.Layouts
import Zarnik

// The chat area while the conversation cannot be loaded: the failure text (or the signed-out
// hint) and "Try again" or "Open account".
Item {
    id: state
    objectName: "chatOfflineState"
    required property MainWindow win

    readonly property real contentWidth: win.pageColumnWidth
    readonly property string offlineText: win.supportOfflineText
    readonly property bool signedIn: win.signedIn
    readonly property bool loading: win.supportLoading
    readonly property string buttonText: WindowTexts.t(signedIn ? "try_again" : "open_account")
    readonly property string messageText: offlineText !== "" ? offlineText : WindowTexts.t("connect_to_the_service_to_message")
    readonly property bool buttonEnabled: !loading
    readonly property bool hovered: touch.containsMouse

    x: 0
    y: 76
    width: contentWidth
    height: message.implicitHeight + 16 + 48

    function activate() {
        if (win.signedIn) {
            win.supportChatShown()
        } else {
            win.importOpen = true
            win.refreshAccountClicked()
        }
    }

    ColumnLayout {
        width: state.contentWidth
        spacing: 16
        Text {
            id: message
            objectName: "offlineMessage"
            Layout.preferredWidth: state.contentWidth
            text: state.messageText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 14
            color: state.offlineText !== "" ? ThemePalette.danger : ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            objectName: "offlineButtonLayer"
            Layout.preferredWidth: state.contentWidth
            Layout.minimumHeight: 48
            Layout.maximumHeight: 48
            opacity: state.loading ? 0.45 : 1.0
            Rectangle {
                objectName: "offlineButton"
                width: state.contentWidth
                height: 48
                radius: 15
                border.width: 0
                color: state.hovered ? ThemePalette.shade : ThemePalette.surface
                Accessible.role: Accessible.Button
                Accessible.name: state.buttonText
                Accessible.description: state.buttonEnabled ? "true" : "false"
                Accessible.onPressAction: if (!state.loading) state.activate()
                Text {
                    x: 12
                    width: Math.max(0, state.contentWidth - 24)
                    height: 48
                    text: state.buttonText
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: 600
                    color: ThemePalette.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item {
                    id: focusArea
                    objectName: "offlineFocus"
                    anchors.fill: parent
                    enabled: state.buttonEnabled
                    activeFocusOnTab: false
                    Keys.onPressed: function(event) {
                        if (KeyRules.isActivation(event)) {
                            event.accepted = true
                            state.activate()
                        } else {
                            event.accepted = false
                        }
                    }
                }
                MouseArea {
                    id: touch
                    objectName: "offlineTouch"
                    anchors.fill: parent
                    enabled: state.buttonEnabled
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        focusArea.forceActiveFocus()
                        state.activate()
                    }
                }
            }
        }
    }
}

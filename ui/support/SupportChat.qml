import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The conversation: the message list that keeps the newest message in sight, the composer
// notice, and the bottom row with the composer and the send button. Reads window properties and
// raises sendSupportMessage only.
Item {
    id: chat
    objectName: "supportChat"

    property var win
    readonly property var chatView: chat
    // The support page's height.
    property real pageHeight: 0

    readonly property real contentWidth: win ? win.pageColumnWidth : 0
    readonly property bool sendBlocked: win ? win.supportSendBlocked : true
    readonly property string composerText: win ? win.supportComposerText : ""
    readonly property bool canSend: !sendBlocked && composerText !== ""
    readonly property var rows: win ? win.supportMessageRows : null
    readonly property int messageCount: rows ? (rows.count !== undefined ? rows.count : (rows.length || 0)) : 0
    property bool stickToBottom: true
    property bool scrollPending: true
    property bool attachmentsOpen: false
    property bool attachButtonHovered: false
    property bool attachMenuHovered: false
    property int menuIdleTicks: 0

    readonly property real composerHeight: composer.height
    readonly property string noticeText: win ? win.supportComposerNotice : ""
    readonly property real noticeRoom: noticeText !== "" ? notice.implicitHeight + 8 : 0
    readonly property real visibleHeight: Math.max(0, height - composerHeight - 16 - noticeRoom)
    // The content offset of the list's end (the negated bottom position); a list view's content
    // starts at its origin.
    readonly property real bottomContentY: list.originY + Math.max(list.contentHeight - list.height, 0)

    y: 52
    width: contentWidth
    height: Math.max(0, pageHeight - 52)

    function focusComposer() { composer.focusInput() }
    function focusUnlessBlocked() {
        if (!sendBlocked)
            composer.focusInput()
    }
    function submit() {
        composer.focusInput()
        if (win)
            win.sendSupportMessage(win.supportComposerText)
    }
    function submitIfAllowed() {
        if (canSend)
            submit()
    }
    function nearEnd() { return list.contentY >= bottomContentY - 24 }

    onMessageCountChanged: if (stickToBottom) scrollPending = true

    Timer {
        objectName: "scrollTimer"
        interval: 16
        repeat: true
        running: chat.scrollPending
        onTriggered: {
            if (chat.stickToBottom)
                list.positionViewAtEnd()
            chat.scrollPending = false
        }
    }

    Timer {
        objectName: "menuCloseTimer"
        interval: 40
        repeat: true
        running: chat.attachmentsOpen
        onTriggered: {
            if (chat.attachButtonHovered || chat.attachMenuHovered)
                chat.menuIdleTicks = 0
            else if (chat.menuIdleTicks < 2147483647)
                chat.menuIdleTicks = chat.menuIdleTicks + 1
            if (chat.menuIdleTicks >= 4)
                chat.attachmentsOpen = false
        }
    }

    // A virtualised list: only the rows near the viewport exist, each laid out alone.
    ListView {
        id: list
        objectName: "messageList"
        x: 0
        y: 0
        width: chat.width
        height: chat.visibleHeight
        clip: true
        spacing: 10
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        model: chat.rows
        ScrollBar.vertical: ScrollBar {
            objectName: "messageScrollBar"
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            onPressedChanged: {
                chat.stickToBottom = chat.nearEnd()
                chat.scrollPending = false
            }
        }

        onHeightChanged: if (chat.stickToBottom) chat.scrollPending = true
        onContentHeightChanged: if (chat.stickToBottom) chat.scrollPending = true
        onContentYChanged: if (!chat.scrollPending) chat.stickToBottom = chat.nearEnd()
        onMovingChanged: {
            chat.stickToBottom = chat.nearEnd()
            chat.scrollPending = false
        }

        delegate: ChatMessageView {
            required property var model
            messageId: String(model.id)
            text: model.text
            time: model.time
            fromSupport: model.fromSupport
            listWidth: list.width
        }
        footer: Loader {
            objectName: "emptyStateSlot"
            active: chat.messageCount === 0
            width: Math.max(0, list.width - 24)
            sourceComponent: Component {
                ChatEmptyState { width: Math.max(0, list.width - 24) }
            }
        }
    }

    Text {
        id: notice
        objectName: "composerNotice"
        x: 0
        width: chat.contentWidth
        y: chat.height - chat.composerHeight - 14 - implicitHeight
        visible: chat.noticeText !== ""
        text: chat.noticeText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: ThemePalette.danger
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: bottomRow
        objectName: "bottomRow"
        x: 0
        y: chat.height - chat.composerHeight
        width: chat.width
        height: chat.composerHeight
        readonly property real composerX: chat.win && chat.win.windowsPlatform ? 52 : 0

        Loader {
            objectName: "attachmentPanelSlot"
            active: chat.win ? chat.win.windowsPlatform : false
            sourceComponent: Component { ChatAttachmentPanel { chat: chatView } }
        }

        ChatComposer {
            id: composer
            objectName: "chatComposer"
            x: bottomRow.composerX
            width: Math.max(0, bottomRow.width - bottomRow.composerX - 60)
            height: desiredHeight
            canSend: !chat.sendBlocked
            bordered: chat.win ? !chat.win.windowsPlatform : true
            onSend: {
                if (chat.win && chat.win.supportComposerText !== "")
                    chat.win.sendSupportMessage(chat.win.supportComposerText)
            }
            onTextChanged: if (chat.win && chat.win.supportComposerText !== text) chat.win.supportComposerText = text
            onCanSendChanged: chat.focusUnlessBlocked()
        }

        Item {
            id: sendButton
            objectName: "sendButton"
            x: bottomRow.width - 50
            y: 0
            width: 50
            height: 50
            opacity: chat.canSend ? 1.0 : 0.45

            Rectangle {
                id: face
                objectName: "sendFace"
                anchors.fill: parent
                radius: 15
                border.width: 0
                color: sendTouch.pressed ? "#2439BF" : "#3049E8"
                Accessible.role: Accessible.Button
                Accessible.name: WindowTexts.t("send_message")
                Accessible.description: chat.canSend ? "true" : "false"
                Accessible.onPressAction: chat.submitIfAllowed()
            }
            ChatSendButton {
                x: 14
                y: 14
            }
            Item {
                id: sendFocus
                objectName: "sendFocus"
                anchors.fill: parent
                enabled: chat.canSend
                activeFocusOnTab: false
                Keys.onPressed: function(event) {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        chat.submit()
                    } else {
                        event.accepted = false
                    }
                }
            }
            MouseArea {
                id: sendTouch
                objectName: "sendTouch"
                anchors.fill: parent
                enabled: chat.canSend
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    sendFocus.forceActiveFocus()
                    chat.submit()
                }
            }
        }
    }

    Loader {
        objectName: "vpnReportSlot"
        active: chat.win ? chat.win.windowsPlatform && chat.attachmentsOpen : false
        sourceComponent: Component {
            VpnReportAttachment { win: chatView.win; chat: chatView; pageHeight: chatView.pageHeight }
        }
    }

    Connections {
        target: chat.win
        function onSupportComposerTextChanged() {
            if (composer.text !== chat.win.supportComposerText)
                composer.text = chat.win.supportComposerText
        }
        function onSupportOpenCountChanged() { chat.focusUnlessBlocked() }
    }

    Component.onCompleted: {
        if (win)
            composer.text = win.supportComposerText
        focusUnlessBlocked()
    }
}

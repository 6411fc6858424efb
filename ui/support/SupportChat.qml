import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The conversation: the message list that keeps the newest message in sight, the composer
// notice, and the bottom row with the composer and the send button. Reads window properties and
// raises sendSupportMessage only.
Item {
    id: conversation
    objectName: "supportChat"

    required property MainWindow win
    // The support page's height.
    property real pageHeight: 0

    readonly property real contentWidth: win.pageColumnWidth
    readonly property bool sendBlocked: win.supportSendBlocked
    readonly property string composerText: win.supportComposerText
    readonly property bool canSend: !sendBlocked && composerText !== ""
    readonly property var rows: win.supportMessageRows
    readonly property int messageCount: rows ? (rows.count !== undefined ? rows.count : (rows.length || 0)) : 0
    property bool stickToBottom: true
    property bool scrollPending: true
    property bool attachmentsOpen: false
    property bool attachButtonHovered: false
    property bool attachMenuHovered: false
    property int menuIdleTicks: 0

    readonly property real composerHeight: composer.height
    readonly property string noticeText: win.supportComposerNotice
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
        running: conversation.scrollPending
        onTriggered: {
            if (conversation.stickToBottom)
                list.positionViewAtEnd()
            conversation.scrollPending = false
        }
    }

    Timer {
        objectName: "menuCloseTimer"
        interval: 40
        repeat: true
        running: conversation.attachmentsOpen
        onTriggered: {
            if (conversation.attachButtonHovered || conversation.attachMenuHovered)
                conversation.menuIdleTicks = 0
            else if (conversation.menuIdleTicks < 2147483647)
                conversation.menuIdleTicks = conversation.menuIdleTicks + 1
            if (conversation.menuIdleTicks >= 4)
                conversation.attachmentsOpen = false
        }
    }

    // A virtualised list: only the rows near the viewport exist, each laid out alone.
    ListView {
        id: list
        objectName: "messageList"
        x: 0
        y: 0
        width: conversation.width
        height: conversation.visibleHeight
        clip: true
        spacing: 10
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        model: conversation.rows
        ScrollBar.vertical: ScrollBar {
            objectName: "messageScrollBar"
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            onPressedChanged: {
                conversation.stickToBottom = conversation.nearEnd()
                conversation.scrollPending = false
            }
        }

        onHeightChanged: if (conversation.stickToBottom) conversation.scrollPending = true
        onContentHeightChanged: if (conversation.stickToBottom) conversation.scrollPending = true
        onContentYChanged: if (!conversation.scrollPending) conversation.stickToBottom = conversation.nearEnd()
        onMovingChanged: {
            conversation.stickToBottom = conversation.nearEnd()
            conversation.scrollPending = false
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
            active: conversation.messageCount === 0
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
        width: conversation.contentWidth
        y: conversation.height - conversation.composerHeight - 14 - implicitHeight
        visible: conversation.noticeText !== ""
        text: conversation.noticeText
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
        y: conversation.height - conversation.composerHeight
        width: conversation.width
        height: conversation.composerHeight
        readonly property real composerX: conversation.win.windowsPlatform ? 52 : 0

        Loader {
            objectName: "attachmentPanelSlot"
            active: conversation.win.windowsPlatform
            sourceComponent: Component { ChatAttachmentPanel { chat: conversation } }
        }

        ChatComposer {
            id: composer
            objectName: "chatComposer"
            x: bottomRow.composerX
            width: Math.max(0, bottomRow.width - bottomRow.composerX - 60)
            height: desiredHeight
            canSend: !conversation.sendBlocked
            bordered: !conversation.win.windowsPlatform
            onSend: {
                if (conversation.win.supportComposerText !== "")
                    conversation.win.sendSupportMessage(conversation.win.supportComposerText)
            }
            onTextChanged: if (conversation.win.supportComposerText !== text) conversation.win.supportComposerText = text
            onCanSendChanged: conversation.focusUnlessBlocked()
        }

        Item {
            id: sendButton
            objectName: "sendButton"
            x: bottomRow.width - 50
            y: 0
            width: 50
            height: 50
            opacity: conversation.canSend ? 1.0 : 0.45

            Rectangle {
                id: face
                objectName: "sendFace"
                anchors.fill: parent
                radius: 15
                border.width: 0
                color: sendTouch.pressed ? "#2439BF" : "#3049E8"
                Accessible.role: Accessible.Button
                Accessible.name: WindowTexts.t("send_message")
                Accessible.description: conversation.canSend ? "true" : "false"
                Accessible.onPressAction: conversation.submitIfAllowed()
            }
            ChatSendButton {
                x: 14
                y: 14
            }
            Item {
                id: sendFocus
                objectName: "sendFocus"
                anchors.fill: parent
                enabled: conversation.canSend
                activeFocusOnTab: false
                Keys.onPressed: function(event) {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        conversation.submit()
                    } else {
                        event.accepted = false
                    }
                }
            }
            MouseArea {
                id: sendTouch
                objectName: "sendTouch"
                anchors.fill: parent
                enabled: conversation.canSend
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    sendFocus.forceActiveFocus()
                    conversation.submit()
                }
            }
        }
    }

    Loader {
        objectName: "vpnReportSlot"
        active: conversation.win.windowsPlatform && conversation.attachmentsOpen
        sourceComponent: Component {
            VpnReportAttachment { win: conversation.win; chat: conversation; pageHeight: conversation.pageHeight }
        }
    }

    Connections {
        target: conversation.win
        function onSupportComposerTextChanged() {
            if (composer.text !== conversation.win.supportComposerText)
                composer.text = conversation.win.supportComposerText
        }
        function onSupportOpenCountChanged() { conversation.focusUnlessBlocked() }
    }

    Component.onCompleted: {
        composer.text = win.supportComposerText
        focusUnlessBlocked()
    }
}

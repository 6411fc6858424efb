import QtQuick
import Zarnik

// The paperclip at the start of the chat's bottom row (builds with windowsPlatform only):
// pointing at it or choosing it opens the attachment menu.
Rectangle {
    id: panel
    objectName: "chatAttachmentPanel"
    property var chat

    width: 42
    height: 50
    radius: 13
    border.width: 0
    color: chat && chat.attachmentsOpen ? ThemePalette.accentTint : "transparent"

    function openMenu() {
        if (!chat)
            return
        chat.menuIdleTicks = 0
        chat.attachmentsOpen = true
    }

    StrokeIcon {
        x: 10
        y: 14
        width: 22
        height: 22
        name: "paperclip"
        color: panel.chat && panel.chat.attachmentsOpen ? ThemePalette.accent : ThemePalette.muted
        Accessible.role: Accessible.Graphic
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: {
            if (!panel.chat)
                return
            panel.chat.attachButtonHovered = containsMouse
            if (containsMouse)
                panel.openMenu()
        }
        onClicked: panel.openMenu()
    }
    Accessible.role: Accessible.Button
    Accessible.name: WindowTexts.t("support_attachments")
    Accessible.onPressAction: panel.openMenu()
}

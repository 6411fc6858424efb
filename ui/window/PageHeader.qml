import QtQuick
import Zarnik

// Title line of every page but Home.
Rectangle {
    id: header
    required property MainWindow win
    x: 0
    y: 8
    width: win.pageColumnWidth
    height: 38
    color: "#00000000"

    readonly property string titleId: {
        var p = win.currentPage
        if (p === WindowPages.subscription) return "subscription"
        if (p === WindowPages.support) return win.supportChatOpen ? "support_chat" : "support"
        if (p === WindowPages.apps) return "apps"
        if (p === WindowPages.logs) return win.logsPageEnabled ? "logs" : "settings"
        return "settings"
    }

    Text {
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        text: WindowTexts.t(header.titleId)
        textFormat: Text.PlainText
        font.pixelSize: 28
        font.weight: 750
        color: ThemePalette.text
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

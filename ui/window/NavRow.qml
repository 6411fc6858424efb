import QtQuick
import Zarnik

// One sidebar navigation row: switches current-page when activated.
Item {
    id: row
    required property MainWindow win
    property var item: ({})
    property int rowIndex: 0

    readonly property real itemId: item && item.id !== undefined ? Number(item.id) : NaN
    readonly property bool hidden: (!win.appsPageAvailable && itemId === 4)
                                   || (!win.logsPageEnabled && itemId === 5)
    readonly property bool active: Math.abs(win.currentPage - itemId) < 0.000001
    readonly property bool replyMarker: win.windowsPlatform && itemId === 2 && win.navSupportReply
    readonly property int slot: rowIndex - ((!win.appsPageAvailable && rowIndex >= 3) ? 1 : 0)
    readonly property alias button: badge

    objectName: "navRow" + rowIndex
    x: 10
    y: 108 + 66 * slot
    visible: !hidden

    function activate() {
        var id = Number(row.item.id)
        if (!isFinite(id))
            id = 0
        id = Math.max(-2147483648, Math.min(2147483647, Math.trunc(id)))
        win.currentPage = id
        if (id === 2) {
            win.supportChatOpen = false
            win.faqOpenQuestion = -1
        }
    }

    ReplyBadge {
        id: badge
        width: 150
        height: 58
        wide: true
        active: row.active
        hasReply: row.replyMarker
        icon: row.item && row.item.icon !== undefined ? row.item.icon : ""
        label: row.item && row.item.text !== undefined ? row.item.text : ""
        onClicked: row.activate()
    }
}

import QtQuick
import Zarnik

// One sidebar navigation row: switches current-page when activated.
Item {
    id: row
    property var win
    property var item: ({})
    property int rowIndex: 0

    readonly property real itemId: item && item.id !== undefined ? Number(item.id) : NaN
    readonly property bool hidden: (!win.appsPageAvailable && itemId === 4)
                                   || (!win.logsPageEnabled && itemId === 5)
    readonly property bool active: Math.abs(win.currentPage - itemId) < 0.000001
    readonly property bool replyMarker: win.windowsPlatform && itemId === 2 && win.navSupportReply
    readonly property int slot: rowIndex - ((!win.appsPageAvailable && rowIndex >= 3) ? 1 : 0)
    readonly property string labelText: (item && item.text !== undefined ? item.text : "")
                                        + (replyMarker ? " · " + WindowTexts.t("support_has_reply") : "")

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

    Rectangle {
        id: button
        width: 150
        height: 58
        radius: 14
        border.width: 0
        color: row.active ? win.pair("#292E46", "#E6E9FC")
                          : area.containsMouse ? win.withAlpha(win.pair("#F4F4EE", "#20221F"), 0.025)
                                               : "transparent"
        readonly property color tint: row.active ? win.pair("#A6B1FF", "#3049E8") : win.pair("#B0B3B8", "#65695F")

        Accessible.role: Accessible.Button
        Accessible.name: row.labelText
        Accessible.onPressAction: row.activate()

        WindowStrokeIcon {
            x: 15
            y: 16.5
            width: 24
            height: 24
            pathData: WindowIcons.navIcon(row.item ? row.item.icon : "")
            strokeWidth: (row.item && (row.item.icon === "home" || row.item.icon === "subscription"
                                       || row.item.icon === "settings")) ? 1.8 : 2
            color: button.tint
            Accessible.role: Accessible.Graphic
        }
        Text {
            x: 50
            width: 92
            height: 58
            verticalAlignment: Text.AlignVCenter
            text: row.labelText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 14
            font.weight: row.active ? 650 : 450
            color: button.tint
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FocusScope {
            id: focusScope
            anchors.fill: parent
            activeFocusOnTab: false
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    row.activate()
                    event.accepted = true
                }
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                focusScope.forceActiveFocus()
                row.activate()
            }
        }
    }
}

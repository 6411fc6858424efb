import QtQuick
import Zarnik

// A 48 px link row of the More card: icon, title, trailing arrow or chevron.
Item {
    id: row

    required property MainWindow win
    property string title: ""
    property string iconName: ""
    property string trailingIcon: "external"
    // At the card's top or bottom edge: the hover fill follows the card's corners.
    property bool firstInCard: false
    property bool lastInCard: false
    readonly property bool hovered: touch.containsMouse
    readonly property real iconX: title !== "" ? 16 : (width - 22) / 2
    readonly property real titleX: title !== "" ? iconX + 34 : 12
    signal clicked()

    height: 48

    function pair(dark, light) { return win.pair(dark, light) }

    CornerFill {
        objectName: "background"
        anchors.fill: parent
        roundTop: row.firstInCard
        roundBottom: row.lastInCard
        color: row.hovered ? row.win.withAlpha(ThemePalette.text, 0.025) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: row.title
        Accessible.onPressAction: row.clicked()
    }

    SettingsRowIcon {
        objectName: "icon"
        x: row.iconX
        y: 13
        name: row.iconName
        tint: ThemePalette.text
    }

    Text {
        objectName: "title"
        x: row.titleX
        // A long title ends before the trailing icon rather than under it.
        width: Math.max(0, Math.min(row.width - row.titleX - 12, row.width - 37 - 4 - row.titleX))
        height: 48
        text: row.title
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: row.title !== "" ? Text.AlignLeft : Text.AlignHCenter
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: row.title
    }

    SettingsGlyph {
        objectName: "trailing"
        x: row.width - 37
        y: 15
        width: 18
        height: 18
        name: row.trailingIcon
        color: ThemePalette.muted
        Accessible.role: Accessible.Graphic
    }

    FocusScope {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: false
        Keys.onPressed: function (event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                row.clicked()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            focusArea.forceActiveFocus(Qt.MouseFocusReason)
            row.clicked()
        }
    }
}

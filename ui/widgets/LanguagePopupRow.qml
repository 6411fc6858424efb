import QtQuick
import Zarnik

// One choice of the language popup: flag, name, and a check mark at the configured choice.
Item {
    id: row

    property int choiceIndex: 0
    property var selector: null
    readonly property bool isChosen: selector !== null && choiceIndex === selector.currentIndex
    readonly property bool isHighlighted: selector !== null && choiceIndex === selector.highlightedIndex
    readonly property bool hovered: touch.containsMouse
    readonly property string displayName: selector ? (selector.choiceCount, selector.displayName(choiceIndex)) : ""

    height: 42

    Rectangle {
        y: 2
        width: row.width
        height: 38
        radius: 10
        color: row.isChosen ? ThemePalette.accentTint
             : row.isHighlighted ? ThemePalette.withOpacity(ThemePalette.text, 0.09)
             : row.hovered ? ThemePalette.withOpacity(ThemePalette.text, 0.025) : "transparent"
    }

    FlagIcon {
        x: 10
        y: 13
        width: 24
        height: 16
        code: row.selector ? (row.selector.choiceCount, row.selector.flagCode(row.choiceIndex)) : ""
    }

    Text {
        x: 44
        width: Math.max(0, row.width - 84)
        height: 42
        text: row.displayName
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: row.isChosen ? ThemePalette.accent : ThemePalette.text
    }

    StrokeIcon {
        visible: row.isChosen
        x: row.width - 31
        y: 11.5
        width: 19
        height: 19
        name: "check-circle"
        color: ThemePalette.accent
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.selector.choose(row.choiceIndex)
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: displayName
    Accessible.selectable: true
    Accessible.selected: isChosen
    Accessible.onPressAction: row.selector.choose(row.choiceIndex)
}
